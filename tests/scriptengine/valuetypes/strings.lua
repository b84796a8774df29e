-- AString and WString: construction, length, text, character access, equality, concatenation.
local T = require "testlib"

-- The offset methods read any full userdata, and nothing outside its block: the first offset
-- whose byte reads nil is the block's size.
local M = debug.getregistry().RawBufferMetaTable
local function blockSize(value)
  local size = 0
  while M.OffsetGetAsUInt8(value, size) ~= nil do size = size + 1 end
  return size
end
local function blockBytes(value)
  local out = {}
  for i = 0, blockSize(value) - 1 do out[#out + 1] = M.OffsetGetAsUInt8(value, i) end
  return table.concat(out, ",")
end

local zhong = "\228\184\173"  -- one Chinese character (UTF-8)
local WMeta = debug.getregistry().WStringMetaTable
local AMeta = debug.getregistry().AStringMetaTable

-- Construction: capacity, initial text, growth.
T.cases({
  { name = "empty text", make = function() return WString.New(nil, "") end, bytes = "0,0", len = 0, text = "" },
  { name = "room for more", make = function() return WString.New(10, "abc") end, size = 20, len = 3, text = "abc" },
  { name = "capacity grows to the text", make = function() return WString.New(2, "abcdef") end, size = 14, len = 6, text = "abcdef" },
  { name = "capacity equal to the length", make = function() return WString.New(3, "abc") end, size = 8, len = 3, text = "abc" },
  { name = "zeroed buffer", make = function() return WString.New(4) end, bytes = "0,0,0,0,0,0,0,0", len = 0, text = "" },
  { name = "spare units are zero", make = function() return WString.New(3, "a") end, bytes = "97,0,0,0,0,0", len = 1, text = "a" },
  { name = "numeric capacity string", make = function() return WString.New("5") end, size = 10, len = 0, text = "" },
  { name = "negative capacity with text", make = function() return WString.New(-4, "ab") end, size = 6, len = 2, text = "ab" },
  { name = "number as text", make = function() return WString.New(nil, 42) end, size = 6, len = 2, text = "42" },
  { name = "boolean as text", make = function() return WString.New(nil, true) end, size = 2, len = 0, text = "" },
  { name = "table as text", make = function() return WString.New(nil, {}) end, size = 2, len = 0, text = "" },
  { name = "UTF-16 units", make = function() return WString.New(nil, "h\195\169" .. zhong) end, bytes = "104,0,233,0,45,78,0,0", len = 3, text = "h\195\169" .. zhong },
  { name = "from a WString", make = function() return WString.New(nil, WString.New(8, "xy")) end, size = 6, len = 2, text = "xy" },
  { name = "from an AString", make = function() return WString.New(nil, AString.New(nil, "xyz")) end, size = 8, len = 3, text = "xyz" },
  { name = "from a RawBuffer", make = function() return WString.New(nil, RawBuffer.New(4)) end, size = 2, len = 0, text = "" },
  { name = "AString empty", make = function() return AString.New(nil, "") end, bytes = "0", len = 0, text = "" },
  { name = "AString room", make = function() return AString.New(6, "abc") end, bytes = "97,98,99,0,0,0", len = 3, text = "abc" },
  { name = "AString grows", make = function() return AString.New(1, "abcd") end, size = 5, len = 4, text = "abcd" },
  { name = "AString buffer", make = function() return AString.New(3) end, bytes = "0,0,0", len = 0, text = "" },
  { name = "AString from a WString", make = function() return AString.New(nil, WString.New(nil, "wide")) end, size = 5, len = 4, text = "wide" },
}, function(c)
  local v = c.make()
  if c.bytes then T.eq(blockBytes(v), c.bytes, "block") end
  if c.size then T.eq(blockSize(v), c.size, "block size") end
  T.eq(#v, c.len, "length")
  T.eq(tostring(v), c.text, "text")
end)

T.cases({
  { name = "WString zero", v = function() return WString.New(0) end },
  { name = "WString nil", v = function() return WString.New(nil) end },
  { name = "WString none", v = function() return WString.New() end },
  { name = "WString negative", v = function() return WString.New(-3) end },
  { name = "AString zero", v = function() return AString.New(0) end },
  { name = "AString text capacity", v = function() return AString.New("x") end },
}, function(c)
  local results = table.pack(c.v())
  T.eq(results.n, 1)
  T.eq(results[1], nil)
end)

-- Reading characters: 0-based positions, nil before the text and beyond the block.
do
  local w = WString.New(8, "h\195\169" .. zhong .. "o")
  T.cases({
    { key = 0, want = "h" }, { key = 1, want = "\195\169" }, { key = 2, want = zhong }, { key = 3, want = "o" },
    { key = 4, want = "" }, { key = 7, want = "" }, { key = 8, want = nil }, { key = 1000, want = nil },
    { key = -1, want = nil }, { key = "1", want = "\195\169" }, { key = "x", want = "h" }, { key = 1.4, want = "\195\169" },
  }, function(c) T.eq(w[c.key], c.want, "w[" .. tostring(c.key) .. "]") end)
  local a = AString.New(nil, "abc")
  T.cases({
    { key = 0, want = "a" }, { key = 2, want = "c" }, { key = 3, want = "" }, { key = 4, want = nil }, { key = -1, want = nil },
  }, function(c) T.eq(a[c.key], c.want, "a[" .. tostring(c.key) .. "]") end)
end

-- Writing characters: positions 1 to length - 1 only, the first unit of the new text.
T.cases({
  { name = "position 0 is never written", key = 0, value = "x", want = "hello" },
  { name = "first character of the text", key = 1, value = "xyz", want = "hxllo" },
  { name = "last character", key = 4, value = "O", want = "hellO" },
  { name = "at the length", key = 5, value = "x", want = "hello" },
  { name = "beyond", key = 9, value = "x", want = "hello" },
  { name = "negative", key = -1, value = "x", want = "hello" },
  { name = "empty text", key = 2, value = "", want = "hello" },
  { name = "number", key = 2, value = 7, want = "he7lo" },
  { name = "not a string", key = 2, value = true, want = "hello" },
  { name = "non-ASCII", key = 3, value = zhong, want = "hel" .. zhong .. "o" },
}, function(c)
  local w = WString.New(10, "hello")
  w[c.key] = c.value
  T.eq(tostring(w), c.want, "WString")
  if c.value ~= zhong then
    local a = AString.New(10, "hello")
    a[c.key] = c.value
    T.eq(tostring(a), c.want, "AString")
  end
end)

-- A block whose terminator was overwritten is read up to its end, not beyond.
do
  local w = WString.New(nil, "ab")
  M.OffsetSetAsUInt16(w, 4, 99)
  T.eq(#w, 3)
  T.eq(tostring(w), "abc")
  T.eq(w[3], nil)
  w[2] = "z"
  T.eq(tostring(w), "abz", "a unit inside the unterminated text can be replaced")
  local a = AString.New(nil, "ab")
  M.OffsetSetAsUInt8(a, 2, 100)
  T.eq(#a, 3)
  T.eq(tostring(a), "abd")
  T.eq(tostring(WString.New(nil, a)), "abd", "conversion reads the block only")
end

-- Equality compares the text; different types are never equal.
T.cases({
  { name = "same text, other capacity", a = WString.New(nil, "abc"), b = WString.New(10, "abc"), want = true },
  { name = "other text", a = WString.New(nil, "abc"), b = WString.New(nil, "abd"), want = false },
  { name = "case", a = WString.New(nil, "abc"), b = WString.New(nil, "ABC"), want = false },
  { name = "empty", a = WString.New(1), b = WString.New(nil, ""), want = true },
  { name = "AStrings", a = AString.New(nil, "abc"), b = AString.New(4, "abc"), want = true },
  { name = "AString other", a = AString.New(nil, "abc"), b = AString.New(nil, "ab"), want = false },
  { name = "AString and WString", a = AString.New(nil, "abc"), b = WString.New(nil, "abc"), want = false },
  { name = "WString and string", a = WString.New(nil, "abc"), b = "abc", want = false },
  { name = "WString and RawBuffer", a = WString.New(4), b = RawBuffer.New(8), want = false },
}, function(c)
  T.eq(c.a == c.b, c.want)
  T.eq(c.b == c.a, c.want, "reversed")
end)

-- Concatenation: the left operand's type wins when it has one, strings and numbers join either way.
T.cases({
  { name = "WString .. string", make = function() return WString.New(nil, "ab") .. "cd" end, meta = WMeta, text = "abcd" },
  { name = "string .. WString", make = function() return "ab" .. WString.New(10, "cd") end, meta = WMeta, text = "abcd" },
  { name = "number .. WString", make = function() return 12 .. WString.New(nil, "x") end, meta = WMeta, text = "12x" },
  { name = "WString .. AString", make = function() return WString.New(nil, "w") .. AString.New(nil, "a") end, meta = WMeta, text = "wa" },
  { name = "AString .. WString", make = function() return AString.New(nil, "a") .. WString.New(nil, "w") end, meta = AMeta, text = "aw" },
  { name = "AString .. number", make = function() return AString.New(nil, "a") .. 5 end, meta = AMeta, text = "a5" },
  { name = "WString .. table", make = function() return WString.New(nil, "a") .. {} end, meta = WMeta, text = "a" },
  { name = "non-ASCII", make = function() return WString.New(nil, zhong) .. zhong end, meta = WMeta, text = zhong .. zhong },
  { name = "chain", make = function() return "x" .. WString.New(nil, "y") .. "z" end, meta = WMeta, text = "xyz" },
}, function(c)
  local v = c.make()
  T.eq(getmetatable(v), c.meta, "type")
  T.eq(tostring(v), c.text)
  T.eq(blockSize(v), (#v + 1) * (c.meta == WMeta and 2 or 1), "a block of the joined length and a terminator")
end)

-- A block that cannot be made is a script error; the state carries on.
T.cases({
  { name = "WString", make = function() return WString.New(2147483647) end },
  { name = "RawBuffer", make = function() return RawBuffer.New(4294967295) end },
}, function(c)
  local ok, message = pcall(c.make)
  T.falsy(ok)
  T.eq(type(message), "string")
  T.eq(tostring(WString.New(nil, "after")), "after")
end)

-- Bytes of 0x80 and above are characters of the ANSI code page (the default one here: 1252).
local acp = GLibTab.kernel32:Get("GetACP", "uint")()
if acp == 1252 then
  local a = AString.New(nil, "caf\195\169 \226\130\172")  -- e acute and the euro sign
  T.eq(#a, 6)
  T.eq(a[3], "\195\169")
  T.eq(a[5], "\226\130\172")
  T.eq(tostring(a), "caf\195\169 \226\130\172")
  T.eq(tostring(AString.New(nil, "\228\184\173")), "?", "a character outside the code page")
else
  print("code page " .. tostring(acp) .. ": code page 1252 cases skipped")
end

T.done()
