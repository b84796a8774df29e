# cmake -DINPUT=file -DOUTPUT=header -DSYMBOL=name -P DigestHeader.cmake
# Writes a header holding the SHA-256 digest of INPUT as `inline constexpr unsigned char SYMBOL[32]`
# in namespace qel. The header is rewritten only when the digest changes.
file(SHA256 "${INPUT}" digest)
string(REGEX MATCHALL ".." bytes "${digest}")
list(TRANSFORM bytes PREPEND "0x")
list(JOIN bytes ", " body)
get_filename_component(name "${INPUT}" NAME)
set(text "#pragma once\n// Generated at build time: SHA-256 of the ${name} this build produces.\n// ${digest}\nnamespace qel {\ninline constexpr unsigned char ${SYMBOL}[32] = {${body}};\n}  // namespace qel\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
