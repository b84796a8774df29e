local function inner()
  error("inner failed")
end
function outer()
  inner()
end
print("before")
outer()
print("after")
