-- Configuration that lets the install script ask for a silent run.
global_app_id = 112
global_enable_ss_install = true
global_request_silent = true
global_install_path = "C:\\Program Files (x86)\\Corvalt\\QMZaVo"
