-- Runs the install script's QELSE_BeforeInstall the way the dialog does in an interactive run:
--   qelscript.exe before_install.lua GLOBAL_VAR.LUAC INSTSCRIPT.LUAC FOLDER
dofile(arg[1])
dofile(arg[2])
QELSE_BeforeInit()
InstallPath = arg[3]
QELSE_BeforeInstall()
print("folder accepted")
