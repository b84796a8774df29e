-- Configuration in which the install script asks for a silent run that is not enabled.
global_app_id = 113
global_enable_ss_install = false
global_request_silent = true
