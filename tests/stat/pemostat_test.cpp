// The statistics library as the scripts drive it through GLibTab, and its handling of bad input.
// The collector of the test fixture receives what it sends.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>

#include <lua.hpp>

#include "base/scoped.h"
#include "base/strconv.h"
#include "collectorclient.h"
#include "enginerun.h"
#include "qelscriptengine/qelscriptengine.h"
#include "stat/pemostat.h"
#include "testutil.h"

namespace {
// A host name that never resolves and never reaches a name server: its first label is longer than
// the 63 characters a DNS query can carry, so the lookup fails on this machine.
const std::string kUnresolvableHost = std::string(64, 'x') + ".invalid";

using qeltest::CollectorLog;
using qeltest::CollectorPorts;
using qeltest::JsonMember;
using qeltest::LuaString;
using qeltest::RunLuaHere;

const std::wstring& LibraryPath() {
  static const std::wstring path = qeltest::BuildPath(L"product/pemostat/pemostat.dll");
  return path;
}

CollectorPorts Ports() {
  CollectorPorts ports;
  EXPECT_TRUE(qeltest::ReadCollectorPorts(ports)) << "the collector of the test fixture is not running";
  return ports;
}

std::string HttpBase(int port) { return "http://127.0.0.1:" + std::to_string(port); }

bool Is(const std::string& line, const char* transport, const char* kind) {
  return JsonMember(line, "transport") == transport && JsonMember(line, "kind") == kind;
}

// The library's entry points, loaded directly for the bad-input cases.
class Library {
 public:
  Library() : module_(LoadLibraryW(LibraryPath().c_str())) {}
  bool loaded() const { return static_cast<bool>(module_); }
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(GetProcAddress(module_.get(), name));
  }

 private:
  qel::UniqueModule module_;
};

// The install report exactly as the install script sends it: setters, stat_init, stat_install,
// stat_http_post of the install URL without a body, stat_close(50), unload.
TEST(StatLibrary, InstallReportThroughGLibTabReachesTheCollectorWithItsFields) {
  const CollectorPorts ports = Ports();
  CollectorLog log;
  const std::string path = qel::WideToUtf8(LibraryPath());
  RunLuaHere("local path = " + LuaString(path) + R"(
    local lib = GLibTab[path]
    assert(lib, 'library not loaded')
    local function get(name, result)
      local f, err = lib:Get(name, result)
      assert(f, 'GetProcAddress "' .. name .. '" failed, errcode : ' .. tostring(err))
      return f
    end
    get('stat_unionid')(4400)
    get('stat_appid')(111)
    get('stat_level')(2)
    get('stat_version_ex')(3, 2, 1, 12)
    get('stat_install_addr')('127.0.0.1', )" + std::to_string(ports.installUdp) + R"()
    assert(get('stat_init', 'bool')() == true, 'stat_init')
    local sent = get('stat_install', 'int')(3)
    assert(sent == 1, 'stat_install returned ' .. tostring(sent))
    local posted = get('stat_http_post', 'int')()" + LuaString(HttpBase(ports.http) + "/api/InstallStat") + R"(, nil, 0, true)
    assert(posted == 1, 'stat_http_post returned ' .. tostring(posted))
    get('stat_close')(50)
    lib:UnLoad()
    GLibTab[path] = nil
  )");
  const auto udp = log.WaitFor(1, [](const std::string& l) { return Is(l, "udp", "install"); });
  const auto http = log.WaitFor(1, [](const std::string& l) { return Is(l, "http", "install"); });
  ASSERT_EQ(udp.size(), 1u);
  ASSERT_EQ(http.size(), 1u);
  EXPECT_EQ(JsonMember(udp[0], "port"), std::to_string(ports.installUdp));
  EXPECT_EQ(JsonMember(http[0], "path"), "/api/InstallStat");
  for (const std::string& line : {udp[0], http[0]}) {
    EXPECT_EQ(JsonMember(line, "app_id"), "111") << line;
    EXPECT_EQ(JsonMember(line, "union_id"), "4400") << line;
    EXPECT_EQ(JsonMember(line, "level"), "2") << line;
    EXPECT_EQ(JsonMember(line, "version"), "3.2.1.12") << line;
    EXPECT_EQ(JsonMember(line, "install_kind"), "3") << line;
    EXPECT_EQ(JsonMember(line, "client_id").size(), 32u) << line;
    EXPECT_EQ(JsonMember(line, "time").size(), 20u) << line;
  }
  // The random id of the installation is kept: both messages carry the same one.
  EXPECT_EQ(JsonMember(udp[0], "client_id"), JsonMember(http[0], "client_id"));
}

// The uninstall report in the uninstall script's order: stat_init first, then the setters,
// stat_install(2), the uninstall URL without a body and the reason URL with the text.
TEST(StatLibrary, UninstallReportInTheUninstallScriptsOrder) {
  const CollectorPorts ports = Ports();
  CollectorLog log;
  const std::string path = qel::WideToUtf8(LibraryPath());
  RunLuaHere("local path = " + LuaString(path) + R"(
    local lib = GLibTab[path]
    local m = {}
    for _, n in ipairs({'stat_level', 'stat_unionid', 'stat_appid', 'stat_install_addr', 'stat_version_ex',
                        'stat_close'}) do m[n] = lib:Get(n) end
    m.stat_init = lib:Get('stat_init', 'bool')
    m.stat_install = lib:Get('stat_install', 'int')
    m.stat_http_post = lib:Get('stat_http_post', 'int')
    assert(m.stat_init() == true, 'stat_init')
    m.stat_level(2); m.stat_unionid(4501); m.stat_appid(111)
    m.stat_install_addr('127.0.0.1', )" + std::to_string(ports.installUdp) + R"()
    m.stat_version_ex(3, 2, 1, 12)
    assert(m.stat_install(2) == 1)
    assert(m.stat_http_post()" + LuaString(HttpBase(ports.http) + "/api/UnInstallStat") + R"(, nil, 0, true) == 1)
    local reason = '太慢了 "quoted"\n'
    assert(m.stat_http_post()" + LuaString(HttpBase(ports.http) + "/api/v1/feedback/add") + R"(, reason, #reason, true) == 1)
    m.stat_close(50)
    lib:UnLoad()
    GLibTab[path] = nil
  )");
  const auto udp = log.WaitFor(1, [](const std::string& l) { return Is(l, "udp", "uninstall"); });
  const auto post = log.WaitFor(1, [](const std::string& l) { return Is(l, "http", "uninstall"); });
  const auto feedback = log.WaitFor(1, [](const std::string& l) { return Is(l, "http", "feedback"); });
  ASSERT_EQ(udp.size(), 1u);
  ASSERT_EQ(post.size(), 1u);
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(JsonMember(udp[0], "union_id"), "4501");
  EXPECT_EQ(JsonMember(udp[0], "install_kind"), "2");
  EXPECT_EQ(JsonMember(post[0], "path"), "/api/UnInstallStat");
  EXPECT_EQ(JsonMember(feedback[0], "path"), "/api/v1/feedback/add");
  EXPECT_EQ(JsonMember(feedback[0], "text"), "太慢了 \"quoted\"n") << feedback[0];
}

// A port that nobody listens on, from a socket bound and closed again.
int ClosedPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  WSACleanup();
  return ntohs(address.sin_port);
}

// Runs stat_http_post on another thread and returns its result and the time it took.
struct Outcome {
  int32_t result = -1;
  DWORD milliseconds = 0;
};
Outcome TimedPost(qel::pemostat::StatHttpPostFn post, const std::string& url, const char* body, int32_t length) {
  Outcome outcome;
  const DWORD started = GetTickCount();
  outcome.result = post(url.c_str(), body, length, 1);
  outcome.milliseconds = GetTickCount() - started;
  return outcome;
}

class StatLibraryDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qeltest::ReadCollectorPorts(ports_));
    ASSERT_TRUE(lib_.loaded());
    init_ = lib_.Get<qel::pemostat::StatInitFn>("stat_init");
    installAddr_ = lib_.Get<qel::pemostat::StatAddrFn>("stat_install_addr");
    dispatchAddr_ = lib_.Get<qel::pemostat::StatAddrFn>("stat_dispatch_addr");
    install_ = lib_.Get<qel::pemostat::StatInstallFn>("stat_install");
    post_ = lib_.Get<qel::pemostat::StatHttpPostFn>("stat_http_post");
    actions_ = lib_.Get<qel::pemostat::StatMutilActionFn>("stat_mutilaction");
    close_ = lib_.Get<qel::pemostat::StatCloseFn>("stat_close");
    ASSERT_TRUE(init_ && installAddr_ && dispatchAddr_ && install_ && post_ && actions_ && close_);
  }
  std::string Url(const char* path) const { return HttpBase(ports_.http) + path; }

  CollectorPorts ports_;
  Library lib_;
  qel::pemostat::StatInitFn init_ = nullptr;
  qel::pemostat::StatAddrFn installAddr_ = nullptr;
  qel::pemostat::StatAddrFn dispatchAddr_ = nullptr;
  qel::pemostat::StatInstallFn install_ = nullptr;
  qel::pemostat::StatHttpPostFn post_ = nullptr;
  qel::pemostat::StatMutilActionFn actions_ = nullptr;
  qel::pemostat::StatCloseFn close_ = nullptr;
};

TEST_F(StatLibraryDirect, AddressesDecideWhetherStatInitIsReady) {
  struct Case {
    const char* host;
    int32_t port;
    bool ready;
  } cases[] = {
      {"127.0.0.1", 8100, true},   {"127.0.0.1", 0, false},       {"127.0.0.1", 70000, false},
      {"127.0.0.1", -1, false},    {"", 8100, false},             {nullptr, 8100, false},
      {"127.0.0.1:9", 0, true},    {"127.0.0.1:70000", 8100, false}, {"127.0.0.1:", 8100, false},
      {kUnresolvableHost.c_str(), 8100, true},
  };
  for (const Case& c : cases) {
    dispatchAddr_(nullptr, 0);
    installAddr_(c.host, c.port);
    EXPECT_EQ(init_() != 0, c.ready) << (c.host ? c.host : "null") << " " << c.port;
  }
  // A dispatch address alone is enough.
  installAddr_("", 0);
  dispatchAddr_("127.0.0.1", 8700);
  EXPECT_NE(init_(), 0);
  close_(200);
  close_(200);  // twice: harmless
}

TEST_F(StatLibraryDirect, CallsBeforeStatInitSendNothing) {
  CollectorLog log;
  installAddr_("127.0.0.1", ports_.installUdp);
  dispatchAddr_("127.0.0.1", ports_.dispatchUdp);
  EXPECT_EQ(install_(1), 0);
  const int32_t ids[1] = {25103};
  actions_(ids, 1, 0);
  EXPECT_EQ(post_(Url("/api/InstallStat").c_str(), nullptr, 0, 1), 0);
  // After stat_close the library is closed again.
  ASSERT_NE(init_(), 0);
  close_(50);
  EXPECT_EQ(install_(1), 0);
  Sleep(300);
  EXPECT_TRUE(log.NewLines().empty());
}

TEST_F(StatLibraryDirect, BadArgumentsNeitherCrashNorSend) {
  CollectorLog log;
  installAddr_("127.0.0.1", ports_.installUdp);
  dispatchAddr_("127.0.0.1", ports_.dispatchUdp);
  ASSERT_NE(init_(), 0);
  EXPECT_EQ(install_(0), 0);
  EXPECT_EQ(install_(7), 0);
  const int32_t ids[2] = {25103, 25105};
  actions_(ids, -1, 0);
  actions_(ids, 0, 0);
  actions_(nullptr, 2, 0);
  actions_(ids, 100000, 0);
  std::string longUrl = Url("/api/InstallStat?") + std::string(10000, 'a');
  EXPECT_EQ(post_(longUrl.c_str(), nullptr, 0, 1), 0);
  EXPECT_EQ(post_(nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(post_("", nullptr, 0, 1), 0);
  EXPECT_EQ(post_("file:///c:/windows/win.ini", nullptr, 0, 1), 0);
  EXPECT_EQ(post_(Url("/api/InstallStat").c_str(), nullptr, 0, 1), 1);  // null body, no length
  EXPECT_EQ(post_(Url("/api/InstallStat").c_str(), nullptr, 500, 1), 1);  // null body with a length
  EXPECT_EQ(post_(Url("/api/InstallStat").c_str(), "abc", -5, 1), 1);     // negative length: no body
  // A body that is not NUL-terminated: exactly `length` bytes are sent.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(post_(Url("/api/v1/feedback/add").c_str(), unterminated, 3, 1), 1);
  // Bytes that are not UTF-8 still give a JSON report.
  const char latin1[3] = {'\xE9', 't', '\xE9'};
  EXPECT_EQ(post_(Url("/api/v1/feedback/add").c_str(), latin1, 3, 1), 1);
  close_(50);
  const auto feedback = log.WaitFor(2, [](const std::string& l) { return Is(l, "http", "feedback"); });
  ASSERT_EQ(feedback.size(), 2u);
  EXPECT_EQ(JsonMember(feedback[0], "text"), "abc");
  EXPECT_EQ(JsonMember(feedback[1], "text"), "\xEF\xBF\xBDt\xEF\xBF\xBD");
  // Nothing was sent for the bad UDP calls, and 3 posts without a body arrived as install reports.
  Sleep(200);
  int udp = 0, installPosts = 0;
  for (const std::string& line : log.NewLines()) {
    udp += JsonMember(line, "transport") == "udp";
    installPosts += Is(line, "http", "install");
  }
  EXPECT_EQ(udp, 0);
  EXPECT_EQ(installPosts, 3);
}

TEST_F(StatLibraryDirect, ActionsGoToTheDispatchAddressAndInstallsToTheInstallAddressByName) {
  CollectorLog log;
  dispatchAddr_("127.0.0.1", 8700);
  dispatchAddr_(("127.0.0.1:" + std::to_string(ports_.dispatchUdp)).c_str(), 8700);  // the host's port wins
  installAddr_("localhost", ports_.installUdp);  // a name, looked up
  ASSERT_NE(init_(), 0);
  const int32_t ids[3] = {25103, 25106, 7};
  actions_(ids, 3, 0);
  EXPECT_EQ(install_(1), 1);
  close_(200);
  const auto lines = log.WaitFor(1, [](const std::string& l) { return Is(l, "udp", "action"); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(JsonMember(lines[0], "port"), std::to_string(ports_.dispatchUdp));
  EXPECT_EQ(JsonMember(lines[0], "actions"), "[25103,25106,7]");
  const auto installs = log.WaitFor(1, [](const std::string& l) { return Is(l, "udp", "install"); });
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(JsonMember(installs[0], "port"), std::to_string(ports_.installUdp));
  EXPECT_EQ(JsonMember(installs[0], "install_kind"), "1");
}

// The caller goes on when the server is down, refuses, answers with an error, or the host does not
// resolve: stat_http_post returns 0, within its timeouts.
TEST_F(StatLibraryDirect, UnreachableOrFailingServersGiveZeroWithinTheTimeouts) {
  installAddr_("127.0.0.1", ports_.installUdp);
  ASSERT_NE(init_(), 0);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/InstallStat";
  const std::string failing = HttpBase(ports_.failingHttp) + "/api/InstallStat";
  for (const std::string& url : {closed, failing, "http://" + kUnresolvableHost + "/api/InstallStat"}) {
    const Outcome outcome = TimedPost(post_, url, nullptr, 0);
    EXPECT_EQ(outcome.result, 0) << url;
    EXPECT_LT(outcome.milliseconds, 9000u) << url;
  }
  // UDP to a host that does not resolve: nothing sent, and the call returns.
  installAddr_(kUnresolvableHost.c_str(), 8100);
  EXPECT_EQ(install_(1), 0);
  close_(50);
}

TEST_F(StatLibraryDirect, AServerThatNeverAnswersEndsAtTheTotalTimeout) {
  // A listener that accepts connections into its backlog and never answers.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  installAddr_("127.0.0.1", ports_.installUdp);
  ASSERT_NE(init_(), 0);
  const Outcome outcome =
      TimedPost(post_, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/InstallStat", nullptr, 0);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_GE(outcome.milliseconds, 7000u);
  EXPECT_LT(outcome.milliseconds, 12000u);
  close_(50);
  closesocket(listener);
  WSACleanup();
}

}  // namespace

namespace {

// Name lookups run on threads of the libraries (the sender's, libcurl's); unloading the libraries right after a send
// must never leave that thread running code that is no longer mapped.
TEST(StatLibraryUnload, LoadSendUnloadRepeatedlyWithLookedUpNames) {
  CollectorPorts ports;
  ASSERT_TRUE(qeltest::ReadCollectorPorts(ports));
  CollectorLog log;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    Library lib;
    ASSERT_TRUE(lib.loaded());
    lib.Get<qel::pemostat::StatAddrFn>("stat_install_addr")("localhost", ports.installUdp);
    ASSERT_NE(lib.Get<qel::pemostat::StatInitFn>("stat_init")(), 0);
    EXPECT_EQ(lib.Get<qel::pemostat::StatInstallFn>("stat_install")(1), 1);
    const std::string url = "http://localhost:" + std::to_string(ports.http) + "/api/InstallStat";
    EXPECT_EQ(lib.Get<qel::pemostat::StatHttpPostFn>("stat_http_post")(url.c_str(), nullptr, 0, 1), 1);
    lib.Get<qel::pemostat::StatCloseFn>("stat_close")(50);
  }
  const auto installs = log.WaitFor(kRounds, [](const std::string& l) { return Is(l, "udp", "install"); });
  EXPECT_EQ(installs.size(), static_cast<size_t>(kRounds));
  const auto posts = log.WaitFor(kRounds, [](const std::string& l) { return Is(l, "http", "install"); });
  EXPECT_EQ(posts.size(), static_cast<size_t>(kRounds));
}

}  // namespace
