-- Calls into exports of the test library: arguments, conventions, results, last error, errors.
-- arg[1]: full path of qelbridgetest.dll.
local T = require "testlib"
local dllPath = assert(arg[1], "path of the test library")
local lib = GLibTab[dllPath]
T.truthy(lib, "the test library loads by full path")

local function get(name, resultType, callerCleans)
  local f, code
  if callerCleans ~= nil then f, code = lib:Get(name, resultType, callerCleans)
  else f, code = lib:Get(name, resultType) end
  T.truthy(f, name .. " is found (" .. tostring(code) .. ")")
  T.eq(code, 0, name .. ": second result of Get")
  return f
end

local M = 4294967296
local function mix(k, args)
  local h = k
  for i = 1, k do h = (h * 31 + (args[i] or 0) % M) % M end
  return h
end

-- Every argument count with both conventions; a convention flag that does not match the export
-- changes nothing because the stack height is restored after the call.
local values = { 1, -1, 4294967295, 0, 2147483647, -2147483648, 77, 123456789 }
for k = 0, 8 do
  for _, case in ipairs({
    { prefix = "StdSum" }, { prefix = "CdeclSum", cdecl = true },
    { prefix = "StdSum", cdecl = true }, { prefix = "CdeclSum", cdecl = false } }) do
    local name = case.prefix .. k
    local f = get(name, "uint", case.cdecl)
    local r, code = f(table.unpack(values, 1, k))
    T.eq(r, mix(k, values), name .. " flag " .. tostring(case.cdecl))
    T.eq(type(code), "number", name .. " last error")
  end
end

-- Results by the result-type word.
T.cases({
  { name = "int of 0xFFFFFFFF", fn = "ReturnAllOnes", type = "int", want = -1 },
  { name = "uint of 0xFFFFFFFF", fn = "ReturnAllOnes", type = "uint", want = 4294967295 },
  { name = "bool of 2", fn = "ReturnTwo", type = "bool", want = true },
  { name = "bool of 0", fn = "ReturnZero", type = "bool", want = false },
  { name = "astr", fn = "AnsiText", type = "astr", want = "ansi text" },
  { name = "wstr", fn = "WideText", type = "wstr", want = "wide \228\184\173\230\150\135" },
  { name = "astr of 0", fn = "NullText", type = "astr", want = "" },
  { name = "wstr of 0", fn = "NullText", type = "wstr", want = "" },
  { name = "void", fn = "ReturnTwo", type = "void", want = nil },
  { name = "no type", fn = "ReturnTwo", want = nil },
  { name = "types are case-sensitive", fn = "ReturnTwo", type = "Int", want = nil },
  { name = "a number as type", fn = "ReturnTwo", type = 1, want = nil },
}, function(c)
  local f = get(c.fn, c.type)
  T.eq(select("#", f()), 2, "two results")
  local r, code = f()
  T.eq(r, c.want)
  T.eq(type(code), "number")
end)
do
  local buffer = RawBuffer.New(8)
  local p = buffer:OffsetGetAsPointer(4)
  T.eq(get("Identity", "ptr")(p), p, "ptr gives the address back as a light userdata")
end

-- Argument words.
local identity = get("Identity", "uint")
T.cases({
  { name = "nil", value = nil, want = 0 },
  { name = "true", value = true, want = 1 },
  { name = "false", value = false, want = 0 },
  { name = "number", value = 7, want = 7 },
  { name = "negative", value = -1, want = 4294967295 },
  { name = "unsigned", value = 4294967295, want = 4294967295 },
  { name = "rounded down", value = 2.4, want = 2 },
  { name = "rounded up", value = 2.6, want = 3 },
}, function(c) T.eq((identity(c.value)), c.want) end)
T.eq((identity()), 0, "no argument reads a zero word")

local byteAt, unitAt, wordAt = get("ByteAt", "uint"), get("UnitAt", "uint"), get("WordAt", "uint")
local function bytes(f, value, n)
  local out = {}
  for i = 0, n - 1 do out[#out + 1] = (f(value, i)) end
  return table.concat(out, ",")
end
T.eq(bytes(byteAt, "h\195\169", 4), "104,195,169,0", "a script string passes its UTF-8 bytes")
T.eq(bytes(byteAt, "12", 3), "49,50,0", "a numeric string passes its bytes, not a number")
T.eq(bytes(unitAt, WString.New(nil, "h\195\169\228\184\173"), 4), "104,233,20013,0", "a WString passes UTF-16 units")
T.eq(bytes(byteAt, AString.New(nil, "abc"), 4), "97,98,99,0", "an AString passes its bytes")
do
  local buffer = RawBuffer.New(8)
  buffer:OffsetSetAsUInt32(4, 0xCAFEF00D)
  T.eq((wordAt(buffer, 1)), 0xCAFEF00D, "a RawBuffer passes its block")
  T.eq((wordAt(buffer:OffsetGetAsPointer(4), 0)), 0xCAFEF00D, "a light userdata passes its address")
  local moduleHandle = GLibTab.kernel32:Get("GetModuleHandleW", "uint")(WString.New(nil, dllPath))
  T.truthy(moduleHandle ~= 0, "GetModuleHandleW of the test library")
  T.eq((wordAt(lib, 0)), moduleHandle, "a DllManager passes its 4-byte handle block")
end

-- Writing through pointer arguments.
do
  local out = RawBuffer.New(4)
  T.eq((get("WriteThrough", "int")(out, 0xDEADBEEF)), 1)
  T.eq(out:OffsetGetAsUInt32(0), 0xDEADBEEF, "the export wrote into the RawBuffer")
  local fill = get("FillWide", "uint")
  local text = WString.New(260)
  T.eq((fill(text, 260)), 8)
  T.eq(tostring(text), "filled \228\184\173", "the export filled the WString")
  local short = WString.New(3)
  fill(short, 3)
  T.eq(tostring(short), "fi")
  T.eq(#short, 2)
end

-- The last error is the callee's, read right after the call.
do
  local setError = get("SetErrorAndReturn", "int")
  T.cases({
    { name = "code", error = 1234, result = 7 },
    { name = "zero", error = 0, result = -5 },
    { name = "high code", error = 0xE0000001, result = 0 },
  }, function(c)
    local r, code = setError(c.error, c.result)
    T.eq(r, c.result)
    T.eq(code, c.error)
  end)
  local r, code = get("SetErrorAndReturn", "wstr")(0x57, 0)
  T.eq(r, "")
  T.eq(code, 0x57, "the result conversion does not touch the last error")
end

-- Tables, functions and threads have no word: the call raises before the export runs.
do
  local touch, touches = get("Touch", "uint"), get("TouchCount", "uint")
  T.eq((touch()), 1)
  T.cases({
    { name = "table", args = { {} } },
    { name = "function", args = { print } },
    { name = "thread", args = { coroutine.create(function() end) } },
    { name = "table after good ones", args = { 1, "x", {} } },
    { name = "table before good ones", args = { {}, 1, 2 } },
  }, function(c)
    local ok, message = pcall(touch, table.unpack(c.args))
    T.falsy(ok)
    T.eq(message, "unknow argument type")
  end)
  T.eq((touches()), 1, "the export was not called")
end

-- The number of words is bounded; a call with more raises before the export runs.
do
  local many = {}
  for i = 1, 65 do many[i] = i end
  T.eq((identity(table.unpack(many, 1, 64))), 1, "64 arguments")
  local ok, message = pcall(identity, table.unpack(many, 1, 65))
  T.falsy(ok)
  T.eq(message, "too many arguments")
end

-- Missing exports and wrong values for Get.
do
  local f, code = lib:Get("NoSuchExport", "int")
  T.eq(f, nil)
  T.eq(code, 127, "ERROR_PROC_NOT_FOUND")
  for _, name in ipairs({ "", 5 }) do
    local g, nameCode = lib:Get(name)
    T.eq(g, nil)
    T.eq(nameCode, 127, "export name " .. tostring(name))
  end
  local g, nilCode = lib:Get(nil)
  T.eq(g, nil)
  T.eq(type(nilCode), "number", "no export name")
  local get_ = lib.Get
  for _, notALibrary in ipairs({ 5, "kernel32", WString.New(nil, "x"), RawBuffer.New(4) }) do
    local g, message = get_(notALibrary, "Touch")
    T.eq(g, nil)
    T.eq(message, "hModule is nil")
  end
  T.eq(select("#", get_(nil, "Touch")), 2)
end

T.done()
