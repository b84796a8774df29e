// Registry host functions seen from outside the script: the traces of Lua_RegDel as the product's
// scripts read them (the values themselves are checked by registry.lua).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "luarun.h"

namespace {

using qeltest::RunLua;

// One script runs all the calls so that they see each other's effects. The value is deleted first,
// and the lowercase root fails to open. The final tree delete also removes the keep subkey, which
// the last query shows as nil.
TEST(RegDel, TracesEachDeletionAsTheScriptsReadIt) {
  auto run = RunLua(R"lua(
Lua_RegAdd("HKCU", "Software\\QelRegDelTrace\\keep", "k", "REG_SZ", "x", true)
Lua_RegAdd("HKCU", "Software\\QelRegDelTrace", "v", "REG_SZ", "x", true)
emit(Lua_RegDel("HKCU", "Software\\QelRegDelTrace", "v"))
emit(Lua_RegDel("HKCU", "Software\\QelRegDelMissing", "v"))
emit(Lua_RegDel("hkcu", "Software\\QelRegDelTrace"))
emit(Lua_RegDel("HKCU", "Software\\QelRegDelMissing"))
emit(Lua_RegDel("HKCU", ""))
emit(Lua_RegQuery("HKCU", "Software\\QelRegDelTrace\\keep", "k"))
emit(Lua_RegDel("HKCU", "Software\\QelRegDelTrace"))
emit(Lua_RegQuery("HKCU", "Software\\QelRegDelTrace\\keep", "k"))
)lua");
  // Every Lua_RegDel result is true, the failing calls included; only the traces below tell
  // success and failure apart.
  EXPECT_EQ(run.out, (std::vector<std::string>{"true", "true", "true", "true", "true", "x", "true", "nil"}))
      << run.Describe();
  EXPECT_TRUE(run.Traced("xm Delete Value HKCU, Software\\QelRegDelTrace, v")) << run.Describe();
  EXPECT_FALSE(run.TracedPart("QelRegDelMissing, v")) << "a key that cannot be opened: no trace";
  EXPECT_TRUE(run.Traced("xm OpenKey hkcu failed, errcode: 6"));
  EXPECT_TRUE(run.Traced("xm DeleteSubKey Software\\QelRegDelMissing failed, errcode: 2"));
  // The doubled space is the empty subkey name printed between "DeleteSubKey" and "failed".
  EXPECT_TRUE(run.Traced("xm DeleteSubKey  failed, errcode: 87")) << "no subkey: refused, the root stays";
  EXPECT_FALSE(run.TracedPart("DeleteSubKey Software\\QelRegDelTrace ")) << "the tree went without failure";
}

}  // namespace
