-- Configuration with its own single-instance name; the application id plays no part then.
global_app_id = 113
global_install_mutex_guid = "Local\\QelTestInstallerGuid"
global_install_path = "D:\\Apps\\QMZaVo"
