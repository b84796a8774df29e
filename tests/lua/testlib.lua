-- Assertions for Lua test scripts run by qelscript.exe. A failed check raises an error, which the
-- runner reports with its call stack and exit code 3.
local T = {}

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

function T.eq(actual, expected, what)
  if actual ~= expected then
    error((what or "value") .. ": expected " .. show(expected) .. ", got " .. show(actual), 2)
  end
end

function T.truthy(v, what)
  if not v then error((what or "value") .. ": expected a true value, got " .. show(v), 2) end
end

function T.falsy(v, what)
  if v then error((what or "value") .. ": expected a false value, got " .. show(v), 2) end
end

-- Runs each case of a table through `check(case)`, naming the failing case.
function T.cases(list, check)
  for i, case in ipairs(list) do
    local ok, err = pcall(check, case)
    if not ok then error("case " .. i .. " (" .. tostring(case.name or "") .. "): " .. tostring(err), 2) end
  end
end

-- Whole-file reading (nil when the file cannot be opened) and writing, in binary mode.
function T.read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local data = f:read("*a")
  f:close()
  return data
end

function T.write(path, data)
  local f = assert(io.open(path, "wb"))
  f:write(data)
  f:close()
end

-- A fresh folder under %TEMP% for one test script.
function T.tempdir(name)
  local base = os.getenv("TEMP") or os.getenv("TMP") or "C:\\windows\\temp"
  local dir = base .. "\\" .. name .. "_" .. tostring(os.time()) .. "_" .. tostring(math.random(1, 1e9))
  os.execute('mkdir "' .. dir .. '" >NUL 2>NUL')
  return dir
end

-- The last line of every test script: the test passes only when this word was printed, so a
-- script that ends early fails.
function T.done()
  print("LUA TEST COMPLETE")
end

return T
