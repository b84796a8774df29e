// The compiled configuration chunk: stripped, 32-bit, and assigning exactly the product's 40
// globals in their order, with loopback endpoints by default.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <lua.hpp>

#include "testutil.h"

namespace {

struct Assignment {
  std::string name;
  int type;
  std::string text;  // strings only
};

std::vector<Assignment> g_assignments;

// The key and value are at stack indexes 2 and 3. lua_rawset stores the pair in the environment
// table and pops both.
int RecordAssignment(lua_State* L) {  // __newindex(env, key, value)
  Assignment a{lua_tostring(L, 2), lua_type(L, 3), {}};
  if (a.type == LUA_TSTRING) a.text = lua_tostring(L, 3);
  g_assignments.push_back(a);
  // After the raw store the key exists in the table. A second assignment to the same global skips
  // __newindex and is not recorded, so a duplicate would leave the count below 40.
  lua_rawset(L, 1);
  return 0;
}

std::string Chunk() { return qeltest::ReadFileBytes(qeltest::BuildPath(L"scripts/GLOBAL_VAR.LUAC")); }

TEST(GlobalVariables, AreTheFortyProductSettingsInOrder) {
  const std::string chunk = Chunk();
  ASSERT_FALSE(chunk.empty());
  lua_State* L = luaL_newstate();
  // Mode "b" accepts only a binary chunk, so Lua source in that file fails to load.
  ASSERT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "GLOBAL_VAR.LUAC", "b"), LUA_OK) << lua_tostring(L, -1);
  // Run it with an environment that records every assignment.
  lua_newtable(L);
  // Builds a metatable whose __newindex is RecordAssignment and attaches it to the empty
  // environment table.
  lua_newtable(L);
  lua_pushcfunction(L, RecordAssignment);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  // Sets the loaded chunk's first upvalue to the recording table and pops it. That upvalue is its
  // global environment, so every global assignment goes through RecordAssignment. The call returns
  // null if the chunk has no upvalue.
  ASSERT_NE(lua_setupvalue(L, -2, 1), nullptr);
  g_assignments.clear();
  ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(lua_gettop(L), 0) << "the chunk returns nothing";
  lua_close(L);

  const std::pair<const char*, int> expected[] = {
      {"global_install_basepath", LUA_TSTRING}, {"global_localdatapath", LUA_TSTRING},
      {"global_http_Agent", LUA_TSTRING}, {"global_union_id", LUA_TNUMBER},
      {"global_union_id_x64", LUA_TNUMBER}, {"global_app_id", LUA_TNUMBER},
      {"global_version", LUA_TSTRING}, {"global_product_name", LUA_TSTRING},
      {"global_shortcut_name", LUA_TSTRING}, {"global_product_name_inner", LUA_TSTRING},
      {"global_company_name", LUA_TSTRING}, {"global_legalcopyright", LUA_TSTRING},
      {"global_main_app_name", LUA_TSTRING}, {"global_main_app_name_inner", LUA_TSTRING},
      {"global_main_app_name_inner_64", LUA_TSTRING}, {"global_old_product_name", LUA_TSTRING},
      {"global_licence_url", LUA_TSTRING}, {"global_need_disk_space", LUA_TNUMBER},
      {"global_main_wnd_cls", LUA_TSTRING}, {"global_uninst_sub_key", LUA_TSTRING},
      {"global_reg_sub_key", LUA_TSTRING}, {"global_startup_check_visable", LUA_TBOOLEAN},
      {"global_disable_cover", LUA_TBOOLEAN}, {"global_cover_unionId", LUA_TBOOLEAN},
      {"global_show_completewindow", LUA_TBOOLEAN}, {"global_uninstall_useui", LUA_TBOOLEAN},
      {"global_uninstall_no_start_prompt", LUA_TBOOLEAN}, {"global_create_log_folder", LUA_TBOOLEAN},
      {"global_udp_un_install_port", LUA_TNUMBER}, {"global_udp_install_uninstall_url", LUA_TSTRING},
      {"global_install_PostURL", LUA_TSTRING}, {"global_Uninstall_PostURL", LUA_TSTRING},
      {"global_Uninstall_Suggesstion_url", LUA_TSTRING}, {"global_AwardLnk_url", LUA_TSTRING},
      {"global_Uninstall_ReasonURL", LUA_TSTRING}, {"global_kf_QQ", LUA_TNUMBER},
      {"global_kf_QQQ", LUA_TSTRING}, {"global_startuseexplorer_level", LUA_TBOOLEAN},
      {"global_disable_analyze_params_from_file_name", LUA_TBOOLEAN}, {"global_enable_ss_install", LUA_TBOOLEAN},
  };
  // ASSERT, not EXPECT, so indexing up to 39 below stays in range.
  ASSERT_EQ(g_assignments.size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(g_assignments[i].name, expected[i].first) << i;
    EXPECT_EQ(g_assignments[i].type, expected[i].second) << expected[i].first;
  }
  // Endpoints are loopback unless a deployment configures them.
  const std::regex url("^https?://([^/:]+)");
  for (const auto& a : g_assignments) {
    std::smatch m;
    if (std::regex_search(a.text, m, url)) {
      EXPECT_EQ(m[1].str(), "127.0.0.1") << a.name;
    }
  }
  // Index 29 is global_udp_install_uninstall_url. It holds a bare host with no scheme, so the
  // regex loop cannot check it.
  EXPECT_EQ(g_assignments[29].text, "127.0.0.1");
}

TEST(GlobalVariables, TheChunkIsAStripped32BitChunk) {
  const std::string chunk = Chunk();
  // The length is given explicitly because the literal holds zero bytes that would otherwise end
  // the string early.
  const std::string header("\x1B\x4C\x75\x61\x52\x00\x01\x04\x04\x04\x08\x00", 12);
  ASSERT_GE(chunk.size(), header.size());
  EXPECT_EQ(chunk.substr(0, 12), header);
  EXPECT_EQ(chunk.find("global_var.lua"), std::string::npos) << "no source name";
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ASSERT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "GLOBAL_VAR.LUAC", "b"), LUA_OK);
  lua_Debug ar;
  // '>' pops the function and reads its details. 'S' fills source, and 'L' pushes a table of the
  // lines that carry code.
  lua_getinfo(L, ">SL", &ar);
  EXPECT_STREQ(ar.source, "=?");
  lua_pushnil(L);
  // lua_next on that table returning 0 means it is empty, so no line information was kept.
  EXPECT_FALSE(lua_next(L, -2)) << "no line information";
  lua_close(L);
}

}  // namespace
