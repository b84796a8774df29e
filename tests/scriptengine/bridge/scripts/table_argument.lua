-- Passes a table to a native callable without pcall: the script error ends the run.
local lib = assert(GLibTab[arg[1]])
local touch = lib:Get("Touch", "uint")
print("before")
io.stdout:flush()
touch({})
print("after")
