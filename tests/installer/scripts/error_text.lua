-- QELSE_BeforeInit fails with a message in UTF-8 that is longer than one line of the error text.
function QELSE_BeforeInit()
  error("\195\164 \228\184\173 " .. string.rep("\233\149\183", 600))
end
