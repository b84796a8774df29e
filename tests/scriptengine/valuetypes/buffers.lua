-- RawBuffer and the offset methods.
local T = require "testlib"
local M = debug.getregistry().RawBufferMetaTable

T.eq(M.__index, M, "methods are found through the metatable")
do
  local names = {}
  for name in pairs(M) do if name:sub(1, 6) == "Offset" then names[#names + 1] = name end end
  T.eq(#names, 20, "twenty offset methods")
end

-- Construction.
T.cases({
  { name = "zero", size = 0 }, { name = "nil", size = nil }, { name = "text", size = "x" },
}, function(c)
  local results = table.pack(RawBuffer.New(c.size))
  T.eq(results.n, 1)
  T.eq(results[1], nil)
end)
do
  local b = RawBuffer.New(4)
  T.eq(getmetatable(b), M)
  T.eq(b:OffsetGetAsUInt32(0), 0, "zero-filled")
  T.eq(RawBuffer.New("3"):OffsetGetAsUInt16(1), 0, "numeric string size")
  T.eq(RawBuffer.New(3.2):OffsetGetAsUInt8(2), 0)
end

-- Integers: what one setter stores, as every getter reads it (little-endian).
T.cases({
  { name = "UInt32 all ones", set = "UInt32", value = 4294967295,
    read = { Int32 = -1, UInt32 = 4294967295, Int16 = -1, UInt16 = 65535, Int8 = -1, UInt8 = 255 }, at3 = 255 },
  { name = "UInt32 of -1 wraps", set = "UInt32", value = -1, read = { UInt32 = 4294967295, Int32 = -1 } },
  { name = "Int32 -2", set = "Int32", value = -2, read = { Int32 = -2, UInt32 = 4294967294, UInt8 = 254 } },
  { name = "Int32 of 2147483648", set = "Int32", value = 2147483648, read = { Int32 = -2147483648, UInt32 = 2147483648 } },
  { name = "byte order", set = "UInt32", value = 0x01020304, read = { UInt8 = 4, UInt16 = 0x0304 }, at3 = 1 },
  { name = "Int16 -1", set = "Int16", value = -1, read = { Int16 = -1, UInt16 = 65535, UInt32 = 65535 } },
  { name = "UInt16 65536 keeps the low bits", set = "UInt16", value = 65537, read = { UInt16 = 1, UInt32 = 1 } },
  { name = "UInt16 32768", set = "UInt16", value = 32768, read = { Int16 = -32768, UInt16 = 32768 } },
  { name = "Int8 -128", set = "Int8", value = -128, read = { Int8 = -128, UInt8 = 128, UInt32 = 128 } },
  { name = "Int8 of 128", set = "Int8", value = 128, read = { Int8 = -128 } },
  { name = "UInt8 256", set = "UInt8", value = 256, read = { UInt8 = 0 } },
  { name = "UInt8 of -1", set = "UInt8", value = -1, read = { UInt8 = 255, Int8 = -1, UInt32 = 255 } },
  { name = "rounded", set = "Int32", value = 6.7, read = { Int32 = 7 } },
  { name = "numeric string", set = "UInt32", value = "300", read = { UInt32 = 300 } },
  { name = "not a number", set = "UInt32", value = "x", read = { UInt32 = 0 } },
}, function(c)
  local b = RawBuffer.New(4)
  b:OffsetSetAsUInt32(0, 0)
  b["OffsetSetAs" .. c.set](b, 0, c.value)
  for getter, want in pairs(c.read) do T.eq(b["OffsetGetAs" .. getter](b, 0), want, getter) end
  if c.at3 then T.eq(b:OffsetGetAsUInt8(3), c.at3, "byte 3") end
end)

-- Offsets inside a bigger buffer, unaligned.
do
  local b = RawBuffer.New(16)
  b:OffsetSetAsUInt32(5, 0xA1B2C3D4)
  T.eq(b:OffsetGetAsUInt32(5), 0xA1B2C3D4)
  T.eq(b:OffsetGetAsUInt8(5), 0xD4)
  T.eq(b:OffsetGetAsUInt8(8), 0xA1)
  T.eq(b:OffsetGetAsUInt8(4), 0)
  T.eq(b:OffsetGetAsUInt8(9), 0)
  T.eq(b:OffsetGetAsUInt8("x"), 0, "a non-numeric offset is 0")
end

-- Booleans: 32-bit 0 or 1 by script truth.
T.cases({
  { name = "a string is true", value = "no", want = 1 },
  { name = "true", value = true, want = 1 },
  { name = "zero is true", value = 0, want = 1 },
  { name = "false", value = false, want = 0 },
  { name = "nil", value = nil, want = 0 },
}, function(c)
  local b = RawBuffer.New(4)
  b:OffsetSetAsUInt32(0, 0xFFFFFFFF)
  b:OffsetSetAsBoolean(0, c.value)
  T.eq(b:OffsetGetAsUInt32(0), c.want)
  T.eq(b:OffsetGetAsBoolean(0), c.want == 1)
end)
do
  local b = RawBuffer.New(4)
  b:OffsetSetAsUInt32(0, 2)
  T.eq(b:OffsetGetAsBoolean(0), true, "any non-zero word is true")
  b:OffsetSetAsUInt32(0, 0x100)
  T.eq(b:OffsetGetAsBoolean(0), true, "a non-zero higher byte too")
end

-- Pointers: addresses of blocks and of places inside them; reading through a light userdata.
do
  local b = RawBuffer.New(8)
  local other = RawBuffer.New(16)
  local p = b:OffsetGetAsPointer(4)
  T.eq(type(p), "userdata")
  other:OffsetSetAsPointer(0, p)
  other:OffsetSetAsPointer(4, b)
  T.eq(other:OffsetGetAsUInt32(0) - other:OffsetGetAsUInt32(4), 4, "buffer + offset")
  T.truthy(other:OffsetGetAsUInt32(4) ~= 0)
  other:OffsetSetAsPointer(8, b:OffsetGetAsPointer(0))
  T.eq(other:OffsetGetAsUInt32(8), other:OffsetGetAsUInt32(4), "the block address both ways")
  T.eq(b:OffsetGetAsPointer(4), p, "the same address gives an equal light userdata")
  for i, value in ipairs({ 5, "text", true, {} }) do
    other:OffsetSetAsUInt32(12, 77)
    other:OffsetSetAsPointer(12, value)
    T.eq(other:OffsetGetAsUInt32(12), 0, "no address for " .. type(value))
  end
  -- Through the light userdata the methods reach the block it points into.
  M.OffsetSetAsUInt16(p, 2, 0xBEEF)
  T.eq(b:OffsetGetAsUInt16(6), 0xBEEF)
  T.eq(M.OffsetGetAsUInt16(p, 2), 0xBEEF)
  T.eq(M.OffsetGetAsUInt8(b:OffsetGetAsPointer(8), -2), 0xEF, "negative offsets from a native address")
end

-- Text at an offset.
do
  local b = RawBuffer.New(32)
  b:OffsetSetAsWString(2, WString.New(nil, "h\195\169\228\184\173"))
  T.eq(b:OffsetGetAsWString(2), "h\195\169\228\184\173")
  T.eq(b:OffsetGetAsUInt16(8), 0, "the terminator is copied")
  b:OffsetSetAsAString(20, AString.New(nil, "ansi"))
  T.eq(b:OffsetGetAsAString(20), "ansi")
  T.eq(b:OffsetGetAsAString(21), "nsi")
end

-- OffsetSetAsWString/OffsetSetAsAString copy the value's bytes as they are: a whole block with its
-- spare capacity, a script string's bytes with its terminator, nothing for other values.
T.cases({
  { name = "WString block with capacity", value = function() return WString.New(3, "a") end, bytes = "97,0,0,0,0,0,255" },
  { name = "AString block", value = function() return AString.New(nil, "ab") end, bytes = "97,98,0,255,255,255,255" },
  { name = "RawBuffer block", value = function() local r = RawBuffer.New(2); r:OffsetSetAsUInt16(0, 0x0102); return r end, bytes = "2,1,255,255,255,255,255" },
  { name = "script string", value = function() return "hi" end, bytes = "104,105,0,255,255,255,255" },
  { name = "UTF-8 bytes as they are", value = function() return "\195\169" end, bytes = "195,169,0,255,255,255,255" },
  { name = "number", value = function() return 5 end, bytes = "255,255,255,255,255,255,255" },
  { name = "table", value = function() return { 1, 2, 3 } end, bytes = "255,255,255,255,255,255,255" },
  { name = "light userdata", value = function() return RawBuffer.New(4):OffsetGetAsPointer(0) end, bytes = "255,255,255,255,255,255,255" },
  { name = "nil", value = function() return nil end, bytes = "255,255,255,255,255,255,255" },
}, function(c)
  for _, method in ipairs({ "OffsetSetAsWString", "OffsetSetAsAString" }) do
    local b = RawBuffer.New(7)
    for i = 0, 6 do b:OffsetSetAsUInt8(i, 255) end
    b[method](b, 0, c.value())
    local out = {}
    for i = 0, 6 do out[#out + 1] = b:OffsetGetAsUInt8(i) end
    T.eq(table.concat(out, ","), c.bytes, method)
  end
end)

-- Nothing is read or written outside a value's block.
T.cases({
  { name = "UInt32 across the end", get = function(b) return b:OffsetGetAsUInt32(1) end },
  { name = "UInt8 at the end", get = function(b) return b:OffsetGetAsUInt8(4) end },
  { name = "negative offset", get = function(b) return b:OffsetGetAsUInt8(-1) end },
  { name = "Int16 across the end", get = function(b) return b:OffsetGetAsInt16(3) end },
  { name = "Boolean across the end", get = function(b) return b:OffsetGetAsBoolean(2) end },
  { name = "WString at the end", get = function(b) return b:OffsetGetAsWString(4) end },
  { name = "pointer past the end", get = function(b) return b:OffsetGetAsPointer(5) end },
  { name = "pointer before the start", get = function(b) return b:OffsetGetAsPointer(-1) end },
}, function(c) T.eq(c.get(RawBuffer.New(4)), nil) end)
do
  local b = RawBuffer.New(4)
  T.eq(type(b:OffsetGetAsPointer(4)), "userdata", "the end of the block is a valid address")
  b:OffsetSetAsUInt32(1, 0xFFFFFFFF)
  b:OffsetSetAsUInt16(-1, 0xFFFF)
  b:OffsetSetAsUInt8(4, 0xFF)
  b:OffsetSetAsWString(0, WString.New(nil, "abc"))
  T.eq(b:OffsetGetAsUInt32(0), 0, "writes that do not fit change nothing")
  b:OffsetSetAsUInt8(0, 65)
  b:OffsetSetAsUInt8(1, 66)
  b:OffsetSetAsUInt8(2, 67)
  b:OffsetSetAsUInt8(3, 68)
  T.eq(b:OffsetGetAsAString(0), "ABCD", "text without a terminator ends at the block's end")
  T.eq(b:OffsetGetAsWString(2), "\228\145\131", "one unit left")
end

-- Operands are taken from the top of the call.
do
  local b = RawBuffer.New(4)
  M.OffsetSetAsUInt8("ignored", b, 1, 9)
  T.eq(M.OffsetGetAsUInt8("ignored", b, 1), 9)
  T.eq(b:OffsetGetAsUInt8(1), 9)
  T.eq(M.OffsetGetAsUInt8(b), nil, "a single operand is the offset; there is no buffer")
  T.eq(M.OffsetGetAsUInt8(), nil)
  T.eq(M.OffsetGetAsUInt8(5, 0), nil, "a number is no buffer")
  M.OffsetSetAsUInt8(b, 7)
  M.OffsetSetAsUInt8(7)
  T.eq(b:OffsetGetAsUInt32(0), 0x0900, "setters without a buffer write nothing")
  -- Any full userdata is a buffer.
  local w = WString.New(nil, "hi")
  T.eq(M.OffsetGetAsUInt16(w, 2), 105)
end

T.done()
