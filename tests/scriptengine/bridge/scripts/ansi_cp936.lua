-- AString in a process whose ANSI code page is 936 (started with a Chinese locale).
-- arg[1]: full path of qelbridgetest.dll.
local T = require "testlib"
local dllPath = assert(arg[1], "path of the test library")

local acp = GLibTab.kernel32:Get("GetACP", "uint")()
T.eq(acp, 936, "ANSI code page of this process")

local zhongwen = "\228\184\173\230\150\135"  -- two Chinese characters, 3 bytes each in UTF-8
local a = AString.New(nil, zhongwen)
T.eq(#a, 4, "two bytes per character")
T.eq(tostring(a), zhongwen, "tostring gives the text back")

local lib = GLibTab[dllPath]
local byteAt = lib:Get("ByteAt", "uint")
local bytes = {}
for i = 0, 4 do bytes[#bytes + 1] = (byteAt(a, i)) end
T.eq(table.concat(bytes, ","), "214,208,206,196,0", "the block holds code page 936 bytes")

T.cases({
  { name = "lead byte reads the whole character", position = 0, want = "\228\184\173" },
  { name = "second character", position = 2, want = "\230\150\135" },
  { name = "terminator", position = 4, want = "" },
}, function(c) T.eq(a[c.position], c.want) end)

-- Characters that the code page cannot represent become its default character.
local mixed = AString.New(nil, "a\216\180b")  -- an Arabic letter between two ASCII ones
T.eq(tostring(mixed), "a?b")
T.eq(#mixed, 3)

-- Conversions between the types go through the same code page.
local w = WString.New(nil, a)
T.eq(#w, 2, "AString to WString")
T.eq(tostring(w), zhongwen)
T.eq(#AString.New(nil, w), 4, "WString to AString")
T.eq(tostring(a .. w), zhongwen .. zhongwen, "AString .. WString")
T.eq(#(a .. "x"), 5)

T.eq((lib:Get("AnsiChinese", "astr")()), zhongwen, "an astr result is converted from code page 936")

T.done()
