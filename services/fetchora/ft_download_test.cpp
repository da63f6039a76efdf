// The download manager: piece cuts, save intervals, sums, the request list and its refusals,
// and whole downloads against a loopback Range server (five pieces, a kill and a resume in a new
// process, servers that ignore Range or publish a bad sum, stops in every stage).
#include "ft_download.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ft_test_util.h"
#include "loopback_server.h"

namespace {

namespace fs = std::filesystem;
using loopback::Answer;

// --- reports ---

std::mutex g_dl_mutex;
// Signalled after each report and waited on with g_dl_mutex, which also guards the reports, the
// recorded waits and the answer below.
std::condition_variable g_dl_cv;
std::vector<std::pair<int, int>> g_dl_reports;
// What DlRecord returns to the manager. Tests set it to 0 to make the callback refuse, and must
// put it back to 1 before a later query is expected to succeed.
int g_dl_answer = 1;

// The callback handed to the manager. It can run on the manager's threads, so it records under the
// lock and leaves the checking to the test's own thread.
int DlRecord(int, int status, int value) {
  std::lock_guard<std::mutex> hold(g_dl_mutex);
  g_dl_reports.emplace_back(status, value);
  g_dl_cv.notify_all();
  return g_dl_answer;
}

// Returns a copy, so a test can walk through the reports while further ones are still coming in.
std::vector<std::pair<int, int>> DlReports() {
  std::lock_guard<std::mutex> hold(g_dl_mutex);
  return g_dl_reports;
}

// Waits for a report of 4 or above 100; the status, or 0 when none came in time.
int DlWaitEnd(int seconds = 60) {
  std::unique_lock<std::mutex> lock(g_dl_mutex);
  int end = 0;
  // The predicate scans the whole record each time, so an end that was reported before the wait
  // began is still seen. For the same reason a test that starts a second download has to clear the
  // reports first, or it gets the old end at once.
  g_dl_cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
    for (auto [s, v] : g_dl_reports)
      if (s == kDlFinished || s > 100) end = s;
    return end != 0;
  });
  return end;
}

std::vector<int> g_dl_waits;
// Stands in for the pause between tries: it notes the length asked for and returns at once, so
// tests can check the waits without sitting through them.
void DlFakeWait(int ms) {
  std::lock_guard<std::mutex> hold(g_dl_mutex);
  g_dl_waits.push_back(ms);
}

// --- the content and the Range server ---

std::string DlContent(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char &c : s) c = static_cast<char>(rng());
  return s;
}

// The ways the server can behave: correct, whole content in place of a range, right bytes with the
// wrong status, an unusable sum, an error for each piece, and damaged pieces.
enum class DlServe { kRange, kIgnoreRange, kAlways200, kBadMd5, kRangeFails, kCorruptPiece };

// Answers the size query with the length, pieces with 206 and the asked range, and the MD5 file.
Answer DlAnswer(const loopback::Request &r, const std::string &content, DlServe mode, const std::string &md5) {
  // The sum is recognised by its address before the Range header is looked at. Its request carries
  // no range either and would otherwise be answered as a size query.
  if (r.target.size() >= 7 && r.target.compare(r.target.size() - 7, 7, "MD5.txt") == 0)
    return Answer::Make(200, mode == DlServe::kBadMd5 ? std::string(32, 'g') : md5);
  const std::string range = r.Header("Range");
  if (range.empty()) {
    // Only a head is sent: it announces the full length, but no body follows. This is all the size
    // query needs.
    Answer a;
    a.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n";
    return a;
  }
  if (mode == DlServe::kIgnoreRange) return Answer::Make(200, content);
  long long first = 0, last = 0;
  std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last);
  if (mode == DlServe::kRangeFails) return Answer::Make(500, "no");
  // Both ends of a range are inclusive, hence the + 1: "bytes=0-204799" asks for 204,800 bytes.
  std::string body = content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  // The flipped bit leaves the length, status and range as they should be, so only the sum over
  // the whole file can show the damage. The piece that starts at 0 stays intact.
  if (mode == DlServe::kCorruptPiece && first > 0) body[body.size() / 2] ^= 0x20;  // one byte of the second piece on
  // The body is exactly the range that was asked for; only the status is wrong. This separates a
  // client that checks for 206 from one that merely counts bytes.
  if (mode == DlServe::kAlways200) return Answer::Make(200, body);
  return Answer::Make(206, body,
                      "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                          std::to_string(content.size()) + "\r\n");
}

// Gives each test a data directory of its own and a manager that is shut down afterwards. Tests
// call Serve before Start, because Serve sets the host, and HttpDUManagerInit before Start,
// because a start without a running manager returns 0.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "ft_dl_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    // Set before the test body asks for the download folder, so that lists and files go to the
    // fresh directory. A child process inherits the variable and therefore finds the same list.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    {
      std::lock_guard<std::mutex> hold(g_dl_mutex);
      g_dl_reports.clear();
      g_dl_waits.clear();
      g_dl_answer = 1;
    }
    // Null removes a replacement wait that an earlier test may have installed.
    FtSetRetryWaitForTest(nullptr);
  }
  void TearDown() override {
    StopAllContactTask();
    // Init is counted, so one Uninit need not be enough for a test that called it several times or
    // failed halfway. The loop ends at 0, which means no manager was running, and ten rounds bound
    // it.
    for (int i = 0; i < 10 && HttpDUManagerUninit() != 0; ++i) {
    }
    FtSetRetryWaitForTest(nullptr);
    // Checked after the shutdown, so a transfer that outlives the manager fails the test that left
    // it behind.
    EXPECT_EQ(FtRunningContactsForTest(), 0u);
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Folder() const { return FtInstallTempFolder(); }
  std::string ListPath() const { return Folder() + "/DownloadRequest.xml"; }
  void Serve(const std::string &content, DlServe mode) {
    const std::string md5 = MD5String(content.data(), content.size());
    // Each call makes a new server, so request counts start again at zero. The port may change
    // with it, which is why host_ is set anew below.
    server_ = std::make_unique<loopback::Server>();
    ASSERT_TRUE(server_->ok());
    server_->SetScript([content, mode, md5](const loopback::Request &r) { return DlAnswer(r, content, mode, md5); });
    host_ = L"127.0.0.1:" + std::to_wstring(server_->port());
  }
  int Start(const std::string &path, int use_md5 = 1) {
    // The manager argument is null, which addresses the one that is running. The 7 is a caller's
    // value that DlRecord ignores.
    return HttpDownloadFileStart(nullptr, host_.c_str(), L"/files/pack.zip", 0,
                                 FtTestWide(path).c_str(), L"test", &DlRecord, 7, use_md5, nullptr, nullptr);
  }
  // Only pieces carry a Range header, so the size query and the sum file are not counted.
  size_t PieceRequests() const {
    size_t n = 0;
    for (const loopback::Request &r : server_->Requests()) n += !r.Header("Range").empty();
    return n;
  }

  fs::path dir_;
  std::unique_ptr<loopback::Server> server_;
  std::wstring host_;
};

// --- tables ---

TEST(DownloadTables, PieceCutsFollowThe204800ByteUnit) {
  // The sizes sit on both sides of the limits: 204,799 and 204,800 both give one piece, 409,600 is
  // the first to give two, and 1,228,799 gives five through the division as well as through the
  // cap.
  struct Case {
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> pieces;
  } cases[] = {
      {0, {}},
      {1, {{0, 0}}},
      {204799, {{0, 204798}}},
      {204800, {{0, 204799}}},
      {409600, {{0, 204799}, {204800, 409599}}},
      {614399, {{0, 307198}, {307199, 614398}}},
      {1228799, {{0, 245758}, {245759, 491517}, {491518, 737276}, {737277, 983035}, {983036, 1228798}}},
      {10000000, {{0, 1999999}, {2000000, 3999999}, {4000000, 5999999}, {6000000, 7999999}, {8000000, 9999999}}},
  };
  for (const Case &c : cases) {
    // The cut written out again from its rule: count, equal lengths, the last to the end.
    const int64_t count = c.size >= 1228800 ? 5 : c.size < 204800 ? 1 : c.size / 204800;
    CDownloadFile file;
    ASSERT_EQ(file.CutPieces(c.size), static_cast<int>(c.pieces.size())) << c.size;
    // Size 0 is left out because the rule written out above would give it one piece, while
    // CutPieces returns none.
    if (c.size) EXPECT_EQ(static_cast<int64_t>(c.pieces.size()), count);
    EXPECT_EQ(file.pieces_left, static_cast<int32_t>(c.pieces.size()));
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(file.pieces[i].id, static_cast<int32_t>(i + 1));
      EXPECT_EQ(file.pieces[i].start, c.pieces[i].first) << c.size << " piece " << i;
      EXPECT_EQ(file.pieces[i].end, c.pieces[i].second) << c.size << " piece " << i;
      EXPECT_EQ(file.pieces[i].pos, file.pieces[i].start);
      EXPECT_EQ(file.pieces[i].status, 1);
    }
  }
}

TEST(DownloadTables, SaveIntervalsAndSums) {
  // These values straddle the two limits. 3,000,000 shows that the division truncates: 104,857,600
  // / 3,000,000 is 34.95 and gives 34.
  const std::pair<int64_t, int32_t> intervals[] = {{0, 100},       {1048575, 100},   {1048576, 100}, {2097152, 50},
                                                   {3000000, 34},  {10485759, 10},   {10485760, 10}, {500000000, 10}};
  for (auto [size, want] : intervals) EXPECT_EQ(FtSaveInterval(size, true), want) << size;
  EXPECT_EQ(FtSaveInterval(2097152, false), 0);

  // RFC 1321's test suite.
  const std::pair<std::string, std::string> sums[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  // The process id in the name keeps test processes that run side by side from overwriting each
  // other's file.
  const std::string path = (fs::temp_directory_path() / ("ft_md5_" + std::to_string(getpid()))).string();
  for (const auto &[text, sum] : sums) {
    EXPECT_EQ(MD5String(text.data(), text.size()), sum);
    { std::ofstream(path, std::ios::binary) << text; }
    EXPECT_EQ(MD5File(path).value_or("none"), sum);
  }
  // Larger than one read block.
  const std::string big = DlContent(200000, 3);
  { std::ofstream(path, std::ios::binary) << big; }
  // 200,000 bytes take four reads of at most 65,536, so this covers sums carried across blocks and
  // a last block that is only partly filled.
  EXPECT_EQ(MD5File(path).value_or("none"), MD5String(big.data(), big.size()));
  // A stop after the first block must yield no value at all, not the sum of the part already read.
  EXPECT_FALSE(MD5File(path, [] { return true; }));
  fs::remove(path);
  EXPECT_FALSE(MD5File(path));
  EXPECT_EQ(FtMd5Url(L"/files/pack.zip"), L"/files/pack.MD5.txt");
  EXPECT_EQ(FtMd5Url(L"ab"), L"MD5.txt");
}

TEST(DownloadTables, ZeroFillReportsFiveSteps) {
  const std::string path = (fs::temp_directory_path() / ("ft_fill_" + std::to_string(getpid()))).string();
  // The sizes cover an empty file, one shorter than a 4,096-byte block, the smallest that reports
  // steps, and one that is not a multiple of the block.
  for (int64_t size : {int64_t{0}, int64_t{4095}, int64_t{20480}, int64_t{1000000}}) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<int32_t> steps;
    EXPECT_EQ(FtZeroFill(fd, size, [&](int32_t s) {
                // Calls with step 0 are let through but not recorded, since only the numbered
                // steps are compared.
                if (s) steps.push_back(s);
                return true;
              }),
              1);
    close(fd);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), size);
    // After each whole block i > 0 that is a multiple of size / 20480: i / (size / 20480).
    std::vector<int32_t> want;
    // The size check also keeps size / 20480 from being a zero divisor. For 1,000,000 bytes there
    // are 244 whole blocks and the divisor is 48, so blocks 48, 96, 144, 192 and 240 give steps 1
    // to 5. For 20,480 the divisor is 1 and only blocks 1 to 4 qualify, so step 5 is missing.
    if (size >= 20480)
      for (int64_t i = 1; i < size / 4096; ++i)
        if (i % (size / 20480) == 0) want.push_back(static_cast<int32_t>(i / (size / 20480)));
    EXPECT_EQ(steps, want) << size;
    if (size == 1000000) EXPECT_EQ(steps, std::vector<int32_t>({1, 2, 3, 4, 5}));
    if (size == 20480) EXPECT_EQ(steps, std::vector<int32_t>({1, 2, 3, 4}));
    const std::string bytes = FtTestFile(path);
    EXPECT_EQ(bytes, std::string(static_cast<size_t>(size), '\0'));
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(FtZeroFill(fd, 1000000, [](int32_t s) { return s < 2; }), 0);  // refused at step 2
  close(fd);
  fs::remove(path);
}

// --- the manager without downloads ---

TEST_F(Download, ResultCodesBeforeAndAfterInit) {
  int64_t received = 0;
  // Start returns an id, so its failure is 0; the calls below return a result code and can say
  // that no manager is running.
  EXPECT_EQ(HttpDownloadFileStart(nullptr, L"h", L"/u", 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(HttpDownloadFileQuery(nullptr, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, &received, nullptr, 0),
            kDlNotInit);
  EXPECT_EQ(HttpDownloadFileRemove(nullptr, 1), kDlNotInit);
  EXPECT_EQ(HttpDownloadFileStop(nullptr, 1), kDlNotInit);
  EXPECT_EQ(HttpDownloadFileResume(nullptr, 1, nullptr, 0, nullptr), kDlNotInit);
  // With no manager running, Uninit returns 0. The fixture's TearDown relies on this to end its
  // loop.
  EXPECT_EQ(HttpDUManagerUninit(), 0);
  EXPECT_EQ(HttpCancelDownloadFile(12345), kDlNoSuch);
  EXPECT_EQ(HttpRespQueryByTaskID(12345, L"ETag"), nullptr);
  EXPECT_EQ(HttpConfig(), 1);

  void *m = HttpDUManagerInit(nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  // A second Init returns the same manager and adds a user, so two calls of Uninit are needed
  // before the codes below change back.
  EXPECT_EQ(HttpDUManagerInit(nullptr, nullptr), m);
  EXPECT_EQ(HttpDownloadFileStart(m, nullptr, L"/u", 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(HttpDownloadFileQuery(m, 99, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0), kDlNoSuch);
  EXPECT_EQ(HttpDownloadFileRemove(m, 99), kDlNoSuch);
  EXPECT_EQ(HttpDownloadFileStop(m, 99), kDlNoSuch);
  EXPECT_EQ(HttpDownloadFileResume(m, 99, nullptr, 0, nullptr), kDlNoSuch);
  EXPECT_EQ(HttpDUManagerUninit(), 1);  // one user left
  EXPECT_EQ(HttpDownloadFileRemove(m, 99), kDlNoSuch);  // still running
  EXPECT_EQ(HttpDUManagerUninit(), 1);  // the last: written and shut
  EXPECT_EQ(HttpDownloadFileRemove(m, 99), kDlNotInit);
}

// Writes a list file by hand.
void DlWriteList(const std::string &path, const std::string &requests) {
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<requestlist>\n" << requests << "</requestlist>\n";
}

// Builds one request element. The file name goes in as it is, so an ampersand must already be
// written as an entity. The default status 6 is a stopped request, and `extra` is placed inside
// the opening tag.
std::string DlEntry(int id, const std::string &file, const std::string &pieces = "", int status = 6,
                    const std::string &extra = "") {
  return "<request ID=\"" + std::to_string(id) + "\" status=\"" + std::to_string(status) +
         "\" progress=\"0\" size=\"0\" bSecurity=\"0\" bUsingMD5Check=\"1\"" + extra + "><AppName>a</AppName>" +
         "<submittime>2026-12-18 07:00:00</submittime><host>127.0.0.1:9</host><url>/x.zip</url>" +
         "<MD5>0123456789abcdef0123456789abcdef</MD5><installfile>" + file + "</installfile>" + pieces +
         "</request>\n";
}

// Follows two entries from a file written by hand through the manager and back to disk. It covers
// the escaping, the choice of the next id, the permissions and what a removal deletes.
TEST_F(Download, ListRoundTripKeepsAmpersandsAndIdsGoOnAfterTheLast) {
  const std::string folder = Folder();
  ASSERT_FALSE(folder.empty());
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The folder is open to its owner alone; the list file is checked for 0600 further down, after
  // the manager has written it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  DlWriteList(ListPath(), DlEntry(3, folder + "/a&amp;b.dat") + DlEntry(7, folder + "/c.dat"));
  void *m = HttpDUManagerInit(nullptr, nullptr);
  wchar_t host[64], url[64], path[512];
  int secure = -1;
  int64_t received = -1;
  ASSERT_EQ(HttpDownloadFileQuery(m, 3, host, 64, url, 64, &secure, path, 512, &received, nullptr, 0), kDlOk);
  EXPECT_EQ(std::wstring(path), FtTestWide(folder + "/a&b.dat"));
  EXPECT_EQ(std::wstring(host), L"127.0.0.1:9");
  EXPECT_EQ(secure, 0);
  EXPECT_EQ(received, 0);
  // A buffer one character short gets nothing.
  const size_t need = std::wstring(path).size() + 1;
  // The text needs room for its terminator: `need` counts it, so need - 1 holds the characters but
  // not the end. The call must then leave an empty string, not a shortened path.
  EXPECT_EQ(HttpDownloadFileQuery(m, 3, nullptr, 0, nullptr, 0, nullptr, path, need - 1, nullptr, nullptr, 0),
            kDlTooSmall);
  EXPECT_EQ(path[0], L'\0');
  // A stopped request reports 101 to the query's callback; an answer of 0 gives -3.
  EXPECT_EQ(HttpDownloadFileQuery(m, 7, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, &DlRecord, 0), kDlOk);
  // The entry was stored with status 6, but callbacks are given 101 for a stopped request.
  EXPECT_EQ(DlReports().back(), std::make_pair(101, 0));
  g_dl_answer = 0;
  EXPECT_EQ(HttpDownloadFileQuery(m, 7, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, &DlRecord, 0),
            kDlCallbackStop);
  g_dl_answer = 1;
  // The next request gets id 8; its url and path with "&" survive a write and a read.
  const int id = HttpDownloadFileStart(m, L"127.0.0.1:9", L"/q?a=1&b=2", 0, FtTestWide(folder + "/x&y.dat").c_str(),
                                       L"t&t", nullptr, 0, 0, nullptr, nullptr);
  // The last entry read had id 7, so the new request continues from there although the ids between
  // 3 and 7 are unused.
  EXPECT_EQ(id, 8);
  HttpDownloadFileStop(m, id);
  // This was the only user, so the call shuts the manager down and the list can be read back from
  // disk without it.
  EXPECT_EQ(HttpDUManagerUninit(), 1);
  const FtListLoad load = FtReadRequestList(ListPath(), folder);
  ASSERT_EQ(load.requests.size(), 3u);
  EXPECT_EQ(load.refused, 0);
  EXPECT_EQ(load.last_id, 8);
  EXPECT_EQ(load.requests[2].url, L"/q?a=1&b=2");
  EXPECT_EQ(load.requests[2].app_name, L"t&t");
  EXPECT_EQ(load.requests[2].file->path, FtTestWide(folder + "/x&y.dat"));
  EXPECT_EQ(load.requests[0].file->path, FtTestWide(folder + "/a&b.dat"));
  EXPECT_EQ(load.requests[0].md5, L"0123456789abcdef0123456789abcdef");
  ASSERT_EQ(stat(ListPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Removing every request deletes the list file; an unfinished file goes with its request.
  // The bytes of an unfinished download lie beside its name; what holds the name stays.
  m = HttpDUManagerInit(nullptr, nullptr);
  { std::ofstream(folder + "/c.dat.part") << "partial"; }
  { std::ofstream(folder + "/c.dat") << "earlier"; }
  // Request 7 was never finished, so its ".part" file is deleted with it. The file already at the
  // destination name is not the request's own and must survive.
  for (int r : {3, 7, 8}) EXPECT_EQ(HttpDownloadFileRemove(m, r), kDlOk);
  EXPECT_FALSE(fs::exists(ListPath()));
  EXPECT_FALSE(fs::exists(folder + "/c.dat.part"));
  EXPECT_EQ(FtTestFile(folder + "/c.dat"), "earlier");
}

TEST_F(Download, TamperedListsAreRefusedAndTouchNothingOutside) {
  const std::string folder = Folder();
  const std::string outside = (dir_ / "precious.txt").string();
  { std::ofstream(outside) << "keep"; }
  // The link lies directly inside the folder, so comparing parents alone would let it pass; the
  // check of the name itself has to refuse it.
  fs::create_symlink(outside, folder + "/link.dat");
  const std::string piece = "<pieces num=\"1\" totalsize=\"100\"><piece id=\"1\" start=\"0\" pos=\"0\" end=\"99\" status=\"1\"/></pieces>";
  // Each string breaks one rule: an end at the total, an id above the piece limit, a position
  // before the start, a negative start, fewer pieces than declared, an id used twice, and an
  // unknown status.
  const std::string bad_pieces[] = {
      "<pieces num=\"1\" totalsize=\"100\"><piece id=\"1\" start=\"0\" pos=\"0\" end=\"100\" status=\"1\"/></pieces>",
      "<pieces num=\"1\" totalsize=\"100\"><piece id=\"6\" start=\"0\" pos=\"0\" end=\"99\" status=\"1\"/></pieces>",
      "<pieces num=\"1\" totalsize=\"100\"><piece id=\"1\" start=\"50\" pos=\"10\" end=\"99\" status=\"1\"/></pieces>",
      "<pieces num=\"1\" totalsize=\"100\"><piece id=\"1\" start=\"-5\" pos=\"0\" end=\"99\" status=\"1\"/></pieces>",
      "<pieces num=\"2\" totalsize=\"100\"><piece id=\"1\" start=\"0\" pos=\"0\" end=\"99\" status=\"1\"/></pieces>",
      "<pieces num=\"2\" totalsize=\"200\"><piece id=\"1\" start=\"0\" pos=\"0\" end=\"99\" status=\"1\"/>"
      "<piece id=\"1\" start=\"100\" pos=\"100\" end=\"199\" status=\"1\"/></pieces>",
      "<pieces num=\"1\" totalsize=\"100\"><piece id=\"1\" start=\"0\" pos=\"0\" end=\"99\" status=\"77\"/></pieces>",
  };
  // Nine entries, of which only the first with id 5 is acceptable. The others point outside the
  // folder or at a link, have an id below 1, repeat an id, use a relative path or carry an unknown
  // status.
  std::string entries = DlEntry(1, outside) + DlEntry(2, folder + "/../precious.txt") + DlEntry(3, folder + "/link.dat") +
                        DlEntry(0, folder + "/zero.dat") + DlEntry(-4, folder + "/neg.dat") +
                        DlEntry(5, folder + "/ok.dat", piece) + DlEntry(5, folder + "/dup.dat") +
                        DlEntry(6, "relative.dat") + DlEntry(9, folder + "/s.dat", "", 42);
  int id = 10;
  for (const std::string &p : bad_pieces) {
    entries += DlEntry(id, folder + "/p" + std::to_string(id) + ".dat", p);
    ++id;
  }
  // Sets bSecurity to 1 on the first entry with id 5. The attribute that DlEntry wrote has to go
  // in the next step, because XML allows a name only once per element and a duplicate would make
  // the whole list unreadable.
  entries.replace(entries.find("ID=\"5\""), 6, "ID=\"5\" bSecurity=\"1\"");
  entries.replace(entries.find("\" bSecurity=\"0\"", entries.find("ID=\"5\"")), 15, "\"");
  DlWriteList(ListPath(), entries);
  const FtListLoad load = FtReadRequestList(ListPath(), folder);
  ASSERT_EQ(load.requests.size(), 1u);
  EXPECT_EQ(load.requests[0].id, 5);
  EXPECT_EQ(load.requests[0].secure, 1);
  // Eight of the nine entries and all seven with bad pieces are refused: 9 + 7 - 1 is 15.
  EXPECT_EQ(load.refused, 9 + static_cast<int>(std::size(bad_pieces)) - 1);

  void *m = HttpDUManagerInit(nullptr, nullptr);
  // Removing an unfinished request deletes files, so a refused entry must not be known to the
  // manager at all. The checks below confirm that the outside file and the link are untouched.
  for (int r : {1, 2, 3, 6, 9, 10}) EXPECT_EQ(HttpDownloadFileRemove(m, r), kDlNoSuch) << r;
  EXPECT_EQ(HttpDownloadFileResume(m, 1, nullptr, 0, nullptr), kDlNoSuch);
  EXPECT_EQ(FtTestFile(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(folder + "/link.dat"));
}

// Damages a valid list at random and checks that whatever still loads keeps the bounds. Most of
// the value lies in the loads that succeed, since those records are what the manager would go on
// to use.
TEST_F(Download, FuzzedListsNeverCrash) {
  const std::string folder = Folder();
  const std::string piece = "<pieces num=\"2\" totalsize=\"409600\"><piece id=\"1\" start=\"0\" pos=\"10\" end=\"204799\" "
                            "status=\"3\"/><piece id=\"2\" start=\"204800\" pos=\"204800\" end=\"409599\" status=\"6\"/></pieces>";
  const std::string valid = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<requestlist>\n" +
                            DlEntry(1, folder + "/a.dat", piece) + DlEntry(2, folder + "/b&amp;c.dat") + "</requestlist>\n";
  // A fixed seed gives the same thousand inputs in each run, so a failure can be repeated.
  std::mt19937 rng(115);
  // The literal is split after \xff because the letters a to f would otherwise be read as more
  // hexadecimal digits of that escape.
  const char alphabet[] = "<>/=\"&;-0123456789 \x01\xff""abcdefID";
  for (int i = 0; i < 1000; ++i) {
    std::string text = valid;
    // Between one and eight changes per round. At most 20 bytes go in one erase, so the text
    // cannot become empty and the modulo below always has a size to work with.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k) {
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
        case 1: text.erase(at, 1 + rng() % 20); break;
        default: text.insert(at, std::string(1 + rng() % 4, alphabet[rng() % (sizeof(alphabet) - 1)])); break;
      }
    }
    { std::ofstream(ListPath(), std::ios::binary | std::ios::trunc) << text; }
    const FtListLoad load = FtReadRequestList(ListPath(), folder);
    for (const CDownloadRequest &r : load.requests) {
      // These are the limits that ReadRequest promises for anything it accepts: an id of at least
      // 1, and pieces that end before the total.
      ASSERT_GT(r.id, 0);
      for (const _Download_Piece &p : r.file->pieces) ASSERT_LT(p.end, r.file->total);
    }
  }
  // Every entry written by the manager reads back.
  DlWriteList(ListPath(), DlEntry(1, folder + "/a.dat", piece));
  // Init loads the entry and Uninit writes it out, so the count below covers a full pass through
  // both directions.
  HttpDUManagerInit(nullptr, nullptr);
  EXPECT_EQ(HttpDUManagerUninit(), 1);
  EXPECT_EQ(FtReadRequestList(ListPath(), folder).requests.size(), 1u);
}

// --- whole downloads ---

TEST_F(Download, TenMegabytesInFivePiecesWithTheRightSum) {
  const std::string content = DlContent(10000000, 1);
  Serve(content, DlServe::kRange);
  const std::string path = Folder() + "/ten.bin";
  HttpDUManagerInit(nullptr, nullptr);
  const int id = Start(path);
  ASSERT_GT(id, 0);
  ASSERT_EQ(DlWaitEnd(), kDlFinished);
  EXPECT_EQ(MD5File(path).value_or(""), MD5String(content.data(), content.size()));
  // Exactly one request per piece: with a well-behaved server nothing is fetched twice.
  EXPECT_EQ(PieceRequests(), 5u);
  // Reports: 1, 2 with steps, 3 with rising progress from 6 on, then (4, 100).
  const auto reports = DlReports();
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front(), std::make_pair(1, 0));
  EXPECT_EQ(reports.back(), std::make_pair(4, 100));
  // The fill's steps 1 to 5, then (2, 5) once more when it is done.
  std::vector<std::pair<int, int>> preparing;
  for (auto r : reports)
    if (r.first == 2) preparing.push_back(r);
  EXPECT_EQ(preparing, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 5}}));
  int64_t received = 0;
  wchar_t held[512];
  ASSERT_EQ(HttpDownloadFileQuery(nullptr, id, nullptr, 0, nullptr, 0, nullptr, held, 512, &received, nullptr, 0), kDlOk);
  EXPECT_EQ(received, 10000000);
  EXPECT_EQ(std::wstring(held), FtTestWide(path));
  int last = 0;
  for (auto [s, v] : reports)
    if (s == 3) {
      // Strictly greater: the same percentage must not be reported twice, even though five pieces
      // add to it at the same time.
      EXPECT_GT(v, last);
      EXPECT_GE(v, 6);
      EXPECT_LE(v, 99);
      last = v;
    }
  // The end is reported before the download's task has gone, so the test waits for the task.
  // Otherwise the request count taken below could still change.
  for (int i = 0; i < 100 && FtRunningTasksForTest(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(FtRunningTasksForTest(), 0u);
  // The list holds the finished request; a resume calls back (4, 100) and fetches nothing.
  const size_t before = server_->RequestCount();
  // This Init adds a second user, and the Uninit below takes it away again. The manager therefore
  // still runs while the list is read from disk.
  ASSERT_EQ(HttpDownloadFileResume(HttpDUManagerInit(nullptr, nullptr), id, &DlRecord, 0, nullptr), kDlOk);
  EXPECT_EQ(DlReports().back(), std::make_pair(4, 100));
  EXPECT_EQ(server_->RequestCount(), before);
  HttpDUManagerUninit();
  const FtListLoad load = FtReadRequestList(ListPath(), Folder());
  ASSERT_EQ(load.requests.size(), 1u);
  EXPECT_EQ(load.requests[0].file->status, kDlFinished);
  // Removing a finished request keeps its file.
  EXPECT_EQ(HttpDownloadFileRemove(HttpDUManagerInit(nullptr, nullptr), id), kDlOk);
  // Compare the unfinished requests in the list test, whose partial file goes with them.
  EXPECT_TRUE(fs::exists(path));
}

// Pieces that end together: the finish is checked and reported once, and the file takes its
// name only then.
TEST_F(Download, TheFinishIsReportedOnce) {
  const std::string content = DlContent(1024000, 11);  // five pieces of 204,800 bytes
  Serve(content, DlServe::kRange);
  const std::string md5 = MD5String(content.data(), content.size());
  server_->SetScript([content, md5](const loopback::Request &r) {
    Answer a = DlAnswer(r, content, DlServe::kRange, md5);
    // The pieces have equal length and are all paced the same way, which makes it likely that
    // several of them end at nearly the same moment.
    if (!r.Header("Range").empty()) {
      a.split = 51200;
      a.split_delay_ms = 2;
    }
    return a;
  });
  HttpDUManagerInit(nullptr, nullptr);
  // The order in which the pieces end varies from run to run, so one pass proves little. The runs
  // alternate between checking the sum and not checking it, which covers both ways to finish.
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    {
      std::lock_guard<std::mutex> hold(g_dl_mutex);
      g_dl_reports.clear();
    }
    const std::string path = Folder() + "/once-" + std::to_string(run) + ".bin";
    const int id = Start(path, run % 2);
    ASSERT_GT(id, 0);
    ASSERT_EQ(DlWaitEnd(), kDlFinished);
    for (int i = 0; i < 200 && FtRunningTasksForTest(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Leaves time for a second end report after the tasks are gone; without the pause a late
    // duplicate would be missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int finishes = 0;
    for (auto [s, v] : DlReports()) finishes += s == kDlFinished || s > 100;
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(MD5File(path).value_or(""), md5);
    EXPECT_FALSE(fs::exists(path + ".part"));
  }
}

TEST_F(Download, KilledMidwayAndResumedInANewProcess) {
  const std::string content = DlContent(10000000, 2);
  Serve(content, DlServe::kRange);
  const std::string md5 = MD5String(content.data(), content.size());
  server_->SetScript([content, md5](const loopback::Request &r) {
    Answer a = DlAnswer(r, content, DlServe::kRange, md5);
    a.split = 65536;
    a.split_delay_ms = 15;
    return a;
  });
  const std::string path = Folder() + "/resume.bin";
  // Runs the probe in a child process and returns its wait status with all that it printed. With
  // `kill_at_half` it kills the child once the output shows 55 percent. The child shares the
  // test's data directory through the environment.
  auto run = [&](std::vector<std::string> args, bool kill_at_half) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // The probe's standard output becomes the pipe, so its reports arrive here line by line.
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char *> argv{const_cast<char *>(FT_DOWNLOAD_PROBE)};
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(FT_DOWNLOAD_PROBE, argv.data());
      // Reached only if execv failed. _exit leaves at once, without running the test program's own
      // exit handlers in the child.
      _exit(127);
    }
    // The parent gives up its copy of the write end; while it stayed open, read would not report
    // the end of the output after the child exits.
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
      text.append(buf, static_cast<size_t>(n));
      if (kill_at_half && text.find("p 3 55") != std::string::npos) {  // past the save at 50 %
        // SIGKILL cannot be handled, so the probe gets no chance to save or tidy up. The resume
        // has only what was already on disk.
        kill(pid, SIGKILL);
        break;
      }
    }
    close(out[0]);
    int status = 0;
    // Collects the child's status and makes sure that it is gone before a second process opens the
    // same list.
    waitpid(pid, &status, 0);
    return std::make_pair(status, text);
  };
  auto [killed, first] = run({"start", std::string(host_.begin(), host_.end()), "/files/resume.zip", path}, true);
  // If the first run ended by itself there was nothing left to resume, and the checks below would
  // mean nothing.
  ASSERT_TRUE(WIFSIGNALED(killed)) << first;
  int id = 0;
  // The download's threads may report before the probe prints the id: find its line.
  size_t id_line = first.rfind("id ", 0) == 0 ? 0 : first.find("\nid ");
  ASSERT_NE(id_line, std::string::npos) << first;
  // The match begins at the line break, so this moves on to the "id" itself.
  if (id_line != 0) ++id_line;
  ASSERT_EQ(std::sscanf(first.c_str() + id_line, "id %d", &id), 1) << first;
  // Requests the killed process had sent still reach the server one by one: let them in first.
  size_t requests_before = server_->RequestCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The count is taken as settled once it has not moved for 300 ms.
    if (server_->RequestCount() == requests_before) break;
    requests_before = server_->RequestCount();
  }
  auto [resumed, second] = run({"resume", std::to_string(id)}, false);
  EXPECT_TRUE(WIFEXITED(resumed) && WEXITSTATUS(resumed) == 0) << second;
  EXPECT_NE(second.find("p 4 100"), std::string::npos) << second;
  EXPECT_EQ(MD5File(path).value_or(""), md5);
  // The second run went on from where the list left the pieces, not from their starts.
  // The pieces finished before the kill are not fetched again.
  bool from_inside = false;
  size_t pieces = 0;
  const auto all = server_->Requests();
  for (size_t i = requests_before; i < all.size(); ++i) {
    long long first_byte = -1, last_byte = -1;
    if (std::sscanf(all[i].Header("Range").c_str(), "bytes=%lld-%lld", &first_byte, &last_byte) == 2) {
      // 10,000,000 bytes are cut at multiples of 2,000,000, so a range that starts anywhere else
      // continues inside a piece.
      from_inside |= first_byte % 2000000 != 0;
      ++pieces;
    }
  }
  EXPECT_TRUE(from_inside);
  EXPECT_GE(pieces, 1u);
  // At most three of five pieces may be fetched again, so at least two must have been saved as
  // complete before the kill.
  EXPECT_LE(pieces, 3u);
}

TEST_F(Download, ServersThatBreakTheRulesEndAsFailures) {
  // Each piece is retried with pauses of ten seconds; the replacement only records them, so the
  // test does not have to wait.
  FtSetRetryWaitForTest(&DlFakeWait);
  const std::string content = DlContent(1300000, 4);  // five pieces
  const struct {
    const char *name;
    DlServe mode;
    int end;
  } cases[] = {{"ignores Range", DlServe::kIgnoreRange, kDlFailed},
               {"200 to every piece", DlServe::kAlways200, kDlFailed},
               {"MD5 file not hexadecimal", DlServe::kBadMd5, kDlMd5Missing},
               {"a corrupted piece", DlServe::kCorruptPiece, kDlMd5Differs}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(g_dl_mutex);
      g_dl_reports.clear();
      g_dl_waits.clear();
    }
    // A new server for each case, so PieceRequests counts this case alone.
    Serve(content, c.mode);
    // What the destination held stays there, whole, until a verified file replaces it.
    const std::string path = Folder() + "/broken.bin";
    { std::ofstream(path, std::ios::trunc) << "the earlier version"; }
    HttpDUManagerInit(nullptr, nullptr);
    const int id = Start(path);
    ASSERT_GT(id, 0);
    EXPECT_EQ(DlWaitEnd(), c.end);
    for (auto [s, v] : DlReports()) EXPECT_NE(s, kDlFinished);
    EXPECT_EQ(FtTestFile(path), "the earlier version");
    if (c.mode == DlServe::kCorruptPiece) {
      // Each damaged piece looks correct by itself, so none is retried; the fault shows only when
      // the whole file is summed.
      EXPECT_EQ(PieceRequests(), 5u);
    } else if (c.mode != DlServe::kBadMd5) {
      EXPECT_EQ(PieceRequests(), 5u * kPieceTries);  // six tries a piece
      std::lock_guard<std::mutex> hold(g_dl_mutex);
      // With six tries there are five pauses per piece, none after the last, so five pieces make
      // 25 entries of 10,000 ms.
      EXPECT_EQ(g_dl_waits, std::vector<int>(5 * (kPieceTries - 1), 10000));
    } else {
      // An unusable sum ends the download before the first piece is asked for, so no content is
      // fetched in vain.
      EXPECT_EQ(PieceRequests(), 0u);
    }
    // Removed before the shutdown, so that the next case does not load this request from the list
    // again.
    HttpDownloadFileRemove(nullptr, id);
    HttpDUManagerUninit();
  }
}

TEST_F(Download, AWrongSumEndsWith104AndTheRequestCarriesTheComputedOne) {
  const std::string content = DlContent(300000, 5);
  Serve(content, DlServe::kRange);
  // 32 proper hexadecimal digits that merely do not match. This leads to the status for a
  // differing sum, not to the one for a sum that cannot be used.
  const std::string published = std::string(31, '0') + "1";
  server_->SetScript([content, published](const loopback::Request &r) {
    return DlAnswer(r, content, DlServe::kRange, published);
  });
  HttpDUManagerInit(nullptr, nullptr);
  const int id = Start(Folder() + "/wrong.bin");
  ASSERT_EQ(DlWaitEnd(), kDlMd5Differs);
  EXPECT_EQ(DlReports().back(), std::make_pair(104, 100));
  // The task may still be working after its last report; only when it has ended is the list
  // written and read.
  for (int i = 0; i < 100 && FtRunningTasksForTest(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HttpDUManagerUninit();
  const FtListLoad load = FtReadRequestList(ListPath(), Folder());
  ASSERT_EQ(load.requests.size(), 1u);
  EXPECT_EQ(load.requests[0].id, id);
  EXPECT_EQ(load.requests[0].file->status, kDlMd5Differs);
  // The published sum is replaced in the list: the writer prefers the file's own sum over the
  // request's, and the reader puts it back into the request.
  EXPECT_EQ(load.requests[0].md5, FtTestWide(MD5String(content.data(), content.size())));
}

// Stops in each stage return within a second and leave the download resumable (6).
TEST_F(Download, StopInEveryStageReturnsAtOnce) {
  const std::string content = DlContent(1300000, 6);
  const std::string md5 = MD5String(content.data(), content.size());
  // The points at which a stop can find the download: waiting for the size, receiving bytes,
  // pausing between tries, and reading the finished file for its sum.
  enum Stage { kSizeQuery, kPieceTransfer, kRetryWait, kMd5Check };
  for (Stage stage : {kSizeQuery, kPieceTransfer, kRetryWait, kMd5Check}) {
    SCOPED_TRACE(stage);
    {
      std::lock_guard<std::mutex> hold(g_dl_mutex);
      g_dl_reports.clear();
    }
    Serve(content, DlServe::kRange);
    // `stage` is copied because the loop changes it, while the server may still be answering
    // requests from this round.
    server_->SetScript([&, stage](const loopback::Request &r) {
      Answer a = DlAnswer(r, content, stage == kRetryWait ? DlServe::kRangeFails : DlServe::kRange, md5);
      // Neither a piece nor the sum file, so this is the size query. Its 30-second stall is far
      // beyond the one second a stop may take.
      if (stage == kSizeQuery && r.Header("Range").empty() && r.target.find("MD5") == std::string::npos)
        a.stall_ms = 30000;
      if (stage == kPieceTransfer && !r.Header("Range").empty()) {
        // At 1,024 bytes per 50 ms a piece of 260,000 bytes would need over twelve seconds, so the
        // transfer is surely still running when the stop comes.
        a.split = 1024;
        a.split_delay_ms = 50;
      }
      return a;
    });
    std::string path = Folder() + "/stop.bin";
    void *m = HttpDUManagerInit(nullptr, nullptr);
    int id = 0;
    if (stage == kMd5Check) {
      // A whole file of 400 MB from an earlier run: the resume goes straight to the check.
      const int64_t size = 400 << 20;
      path = Folder() + "/big.bin";
      const int fd = open((path + ".part").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      // ftruncate sets the length without writing 400 MB, yet the sum still has to read through
      // all of it, which keeps the check busy long enough to be stopped.
      ASSERT_EQ(ftruncate(fd, size), 0);
      close(fd);
      const std::string big_md5 = std::string(32, 'a');
      server_->SetScript([size, big_md5](const loopback::Request &r) {
        if (r.target.find("MD5") != std::string::npos) return Answer::Make(200, big_md5);
        Answer a;
        a.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        return a;
      });
      // The manager must be shut before the list is written by hand: Init is what reads the list,
      // and the last Uninit writes it and would replace the text put here.
      HttpDUManagerUninit();
      // The single piece has status 6 and covers the whole file, so nothing is left to fetch and
      // the resume has only the sum to check.
      DlWriteList(ListPath(), "<request ID=\"1\" status=\"6\" progress=\"99\" size=\"" + std::to_string(size) +
                                  "\" bSecurity=\"0\" bUsingMD5Check=\"1\"><host>" +
                                  std::string(host_.begin(), host_.end()) + "</host><url>/big.zip</url><MD5>" +
                                  big_md5 + "</MD5><installfile>" + path + "</installfile><pieces num=\"1\" totalsize=\"" +
                                  std::to_string(size) + "\"><piece id=\"1\" start=\"0\" pos=\"" +
                                  std::to_string(size - 1) + "\" end=\"" + std::to_string(size - 1) +
                                  "\" status=\"6\"/></pieces></request>\n");
      m = HttpDUManagerInit(nullptr, nullptr);
      id = 1;
      ASSERT_EQ(HttpDownloadFileResume(m, id, &DlRecord, 0, nullptr), kDlOk);
      // Waits until the sum is really being computed, so that the stop hits that stage and not the
      // steps before it.
      for (int i = 0; i < 2000 && !FtComputingMd5ForTest(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(FtComputingMd5ForTest());
    } else {
      id = Start(path);
      ASSERT_GT(id, 0);
      // The sum file and the size query come first, so a third request means that a piece is under
      // way. The retry stage waits for a second piece request as well.
      const size_t want = stage == kSizeQuery ? 2 : stage == kPieceTransfer ? 3 : 4;  // MD5, size, then pieces
      for (int i = 0; i < 2000 && server_->RequestCount() < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_GE(server_->RequestCount(), want);
      // The server counts a request before the client has dealt with the answer. The longer pause
      // lets the failed tries come back and enter their wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(stage == kRetryWait ? 300 : 100));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpDownloadFileStop(m, id), kDlOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Checked right after the call: a stop returns only when no transfer is left running, so the
    // caller may go on to touch the file.
    EXPECT_EQ(FtRunningContactsForTest(), 0u);
    EXPECT_EQ(HttpDownloadFileQuery(m, id, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, &DlRecord, 0), kDlOk);
    EXPECT_EQ(DlReports().back().first, 101);  // stopped (6) is reported as 101
    for (auto [s, v] : DlReports()) EXPECT_NE(s, kDlFinished);
    HttpDownloadFileRemove(m, id);
    HttpDUManagerUninit();
  }
}


// A download whose size query carries headers and whose pieces stall: the headers are read by
// task and by request; a one-call download cancelled midway loses its file and its task.
TEST_F(Download, HeadersByTaskAndRequestAndCancelOfAOneCallDownload) {
  const std::string content = DlContent(300000, 8);
  const std::string md5 = MD5String(content.data(), content.size());
  auto serve_stalling = [&] {
    Serve(content, DlServe::kRange);
    server_->SetScript([content, md5](const loopback::Request &r) {
      Answer a = DlAnswer(r, content, DlServe::kRange, md5);
      if (r.Header("Range").empty()) {
        // The header goes directly behind the status line, two characters past the first line
        // break, which keeps the rest of the head valid.
        a.head.insert(a.head.find("\r\n") + 2, "ETag: \"v7\"\r\n");
      } else {
        // A stalled piece holds the download open, so the lookups and the cancel below meet it
        // while it is running.
        a.stall_ms = 20000;
      }
      return a;
    });
  };
  serve_stalling();
  // Without a host or without a path there is no download, and the returned task number is 0.
  EXPECT_EQ(HttpDownloadFile(nullptr, L"/x", 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(HttpDownloadFile(host_.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr), 0);
  const std::string path = Folder() + "/once.bin";
  const int task = HttpDownloadFile(host_.c_str(), L"/once.zip", 0, FtTestWide(path).c_str(), L"t", &DlRecord, 0, 0,
                                    nullptr, nullptr, nullptr);
  ASSERT_GT(task, 0);
  // Pieces are asked for after the size query has been answered, so once one has arrived the
  // response headers are there to be read.
  for (int i = 0; i < 2000 && PieceRequests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(PieceRequests(), 1u);
  // Asked for in lower case although the server sent "ETag": header names are matched without
  // regard to case.
  const wchar_t *etag = HttpRespQueryByTaskID(task, L"etag");
  ASSERT_NE(etag, nullptr);
  EXPECT_EQ(std::wstring(etag), L"\"v7\"");
  EXPECT_EQ(HttpRespQueryByTaskID(task + 1000, L"ETag"), nullptr);
  EXPECT_EQ(HttpRespQueryByTaskID(task, L"X-None"), nullptr);
  // While the download runs, its bytes lie in the ".part" file and the final name does not exist.
  EXPECT_TRUE(fs::exists(path + ".part"));
  EXPECT_FALSE(fs::exists(path));
  // No list entry is written for it.
  EXPECT_FALSE(fs::exists(ListPath()));
  EXPECT_EQ(HttpCancelDownloadFile(task), kDlOk);
  EXPECT_FALSE(fs::exists(path + ".part"));
  EXPECT_FALSE(fs::exists(path));
  // The first cancel removed the task, so its number is no longer known.
  EXPECT_EQ(HttpCancelDownloadFile(task), kDlNoSuch);
  EXPECT_EQ(FtRunningContactsForTest(), 0u);

  // The same through a request (a new server: the old one still waits on the stalled piece).
  serve_stalling();
  HttpDUManagerInit(nullptr, nullptr);
  const int id = Start(Folder() + "/req.bin", 0);
  for (int i = 0; i < 2000 && PieceRequests() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(HttpRespQueryByReqID(id, L"ETag"), nullptr);
  EXPECT_EQ(std::wstring(HttpRespQueryByReqID(id, L"ETag")), L"\"v7\"");
  EXPECT_EQ(HttpRespQueryByReqID(id + 1, L"ETag"), nullptr);
  // A request that is already running cannot be resumed a second time; the call says so and leaves
  // the transfer alone.
  EXPECT_EQ(HttpDownloadFileResume(nullptr, id, nullptr, 0, nullptr), kDlBusy);
  EXPECT_EQ(HttpDownloadFileStop(nullptr, id), kDlOk);
}

// A callback that answers 0 to a progress report stops the download (6, nothing finished).
TEST_F(Download, ACallbackRefusingProgressStopsTheDownload) {
  const std::string content = DlContent(2000000, 9);
  const std::string md5 = MD5String(content.data(), content.size());
  Serve(content, DlServe::kRange);
  server_->SetScript([content, md5](const loopback::Request &r) {
    Answer a = DlAnswer(r, content, DlServe::kRange, md5);
    // Five pieces of 400,000 bytes each arrive in several paced parts, which leaves room between
    // the first progress report and the end for the refusal to take effect.
    a.split = 65536;
    a.split_delay_ms = 5;
    return a;
  });
  g_dl_answer = 1;
  HttpDUManagerInit(nullptr, nullptr);
  const int id = Start(Folder() + "/refused.bin", 0);
  for (int i = 0; i < 4000; ++i) {
    bool progressing = false;
    for (auto [s, v] : DlReports()) progressing |= s == 3;
    if (progressing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    std::lock_guard<std::mutex> hold(g_dl_mutex);
    // Set under the lock because DlRecord reads it from other threads. It is changed only after
    // progress was seen, so the refusal meets a running transfer and not the preparation.
    g_dl_answer = 0;
  }
  // No stop is called here; the transfers have to end by themselves because of the callback's
  // answer.
  for (int i = 0; i < 2000 && FtRunningContactsForTest(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(FtRunningContactsForTest(), 0u);
  {
    std::lock_guard<std::mutex> hold(g_dl_mutex);
    // The query below calls DlRecord as well, and an answer of 0 would turn its result into
    // kDlCallbackStop.
    g_dl_answer = 1;
  }
  for (auto [s, v] : DlReports()) EXPECT_NE(s, kDlFinished);
  EXPECT_EQ(HttpDownloadFileQuery(nullptr, id, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, &DlRecord, 0), kDlOk);
  EXPECT_EQ(DlReports().back().first, 101);  // stopped
  EXPECT_EQ(HttpDownloadFileStop(nullptr, id), kDlOk);
  const FtListLoad load = FtReadRequestList(ListPath(), Folder());
  ASSERT_EQ(load.requests.size(), 1u);
  EXPECT_EQ(load.requests[0].file->status, kDlStopped);  // stopped, not failed
}

// A stopped download whose file on the server changed size starts over with fresh pieces; one
// whose file on disk went missing starts from the beginning with (1, 0).
TEST_F(Download, AResumeAfterTheServerFileChangedStartsOver) {
  const std::string folder = Folder();
  const std::string path = folder + "/changed.bin";
  { std::ofstream(path + ".part", std::ios::binary) << std::string(300000, 'o'); }
  // The entry claims 300,000 bytes with the first 1,000 already received, while the server will
  // offer 409,600.
  DlWriteList(ListPath(), DlEntry(4, path,
                                  "<pieces num=\"1\" totalsize=\"300000\"><piece id=\"1\" start=\"0\" pos=\"1000\" "
                                  "end=\"299999\" status=\"3\"/></pieces>",
                                  6, "") );
  const std::string content = DlContent(409600, 10);
  Serve(content, DlServe::kRange);
  // The entry's host is a closed port: point it at the server.
  std::string list = FtTestFile(ListPath());
  // Edited before Init, since that is when the manager reads the list. The sum check is switched
  // off as well, because the entry's stored sum belongs to no real content.
  list.replace(list.find("127.0.0.1:9"), 11, std::string(host_.begin(), host_.end()));
  list.replace(list.find("bUsingMD5Check=\"1\""), 18, "bUsingMD5Check=\"0\"");
  { std::ofstream(ListPath(), std::ios::trunc) << list; }
  void *m = HttpDUManagerInit(nullptr, nullptr);
  ASSERT_EQ(HttpDownloadFileResume(m, 4, &DlRecord, 0, nullptr), kDlOk);
  EXPECT_EQ(DlReports().front(), std::make_pair(3, 5));  // resumed below 6 %
  ASSERT_EQ(DlWaitEnd(), kDlFinished);
  EXPECT_EQ(FtTestFile(path), content);
  std::vector<std::string> ranges;
  for (const loopback::Request &r : server_->Requests())
    if (!r.Header("Range").empty()) ranges.push_back(r.Header("Range"));
  // The pieces are fetched side by side and reach the server in no fixed order, so the ranges are
  // sorted before they are compared.
  std::sort(ranges.begin(), ranges.end());
  // Both ranges begin at the start of a new cut. One that began at byte 1,000 would mean that old
  // bytes were mixed with the new file.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-204799", "bytes=204800-409599"}));

  // The file went missing: from the beginning.
  for (int i = 0; i < 100 && FtRunningTasksForTest(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HttpDUManagerUninit();
  std::string again = FtTestFile(ListPath());
  // The first match is the request's own status, since the request element comes before its
  // pieces. Back at 6, the entry looks stopped, although each of its pieces is still marked
  // complete.
  again.replace(again.find("status=\"4\""), 10, "status=\"6\"");
  { std::ofstream(ListPath(), std::ios::trunc) << again; }
  fs::remove(path);
  {
    std::lock_guard<std::mutex> hold(g_dl_mutex);
    // The earlier finish has to go, or DlWaitEnd would return at once with it.
    g_dl_reports.clear();
  }
  m = HttpDUManagerInit(nullptr, nullptr);
  ASSERT_EQ(HttpDownloadFileResume(m, 4, &DlRecord, 0, nullptr), kDlOk);
  EXPECT_EQ(DlReports().front(), std::make_pair(1, 0));
  ASSERT_EQ(DlWaitEnd(), kDlFinished);
  EXPECT_EQ(FtTestFile(path), content);
}

// A one-call post sends its data in UTF-8 and keeps the answer in the file.
TEST_F(Download, APostSendsItsDataAndKeepsTheAnswer) {
  server_ = std::make_unique<loopback::Server>();
  ASSERT_TRUE(server_->ok());
  server_->SetAnswer(Answer::Make(200, "<ok/>"));
  host_ = L"127.0.0.1:" + std::to_wstring(server_->port());
  const std::string path = Folder() + "/answer.xml";
  // Passing data makes this a POST. The use_md5 argument is 0, so no sum file is asked for either.
  const int task = HttpDownloadFile(host_.c_str(), L"/post.asp", 0, FtTestWide(path).c_str(), L"t", &DlRecord, 0, 0,
                                    nullptr, L"caf\u00e9=1", nullptr);
  ASSERT_GT(task, 0);
  ASSERT_EQ(DlWaitEnd(), kDlFinished);
  // Exactly one request: a post is sent directly, without a size query or pieces.
  ASSERT_EQ(server_->RequestCount(), 1u);
  EXPECT_EQ(server_->Requests()[0].method, "POST");
  // The accented letter becomes the two bytes C3 A9, which shows that the data was converted to
  // UTF-8 before sending.
  EXPECT_EQ(server_->Requests()[0].body, "caf\xc3\xa9=1");
  EXPECT_EQ(FtTestFile(path), "<ok/>");
  // A post task stays until it is cancelled; a finished one keeps its file.
  EXPECT_EQ(HttpCancelDownloadFile(task), kDlOk);
  EXPECT_TRUE(fs::exists(path));

  // Six failed attempts, one after the other, end as failed.
  server_->SetAnswer(Answer::Make(500, "no"));
  {
    std::lock_guard<std::mutex> hold(g_dl_mutex);
    g_dl_reports.clear();
  }
  const int failing = HttpDownloadFile(host_.c_str(), L"/post.asp", 0, FtTestWide(path).c_str(), L"t", &DlRecord, 0, 0,
                                       nullptr, L"x", nullptr);
  EXPECT_EQ(DlWaitEnd(), kDlFailed);
  // One request from the successful post and then kPieceTries for the failing one, all on the same
  // server.
  EXPECT_EQ(server_->RequestCount(), 1u + kPieceTries);
  EXPECT_EQ(FtTestFile(path), "<ok/>");  // the failed answers never replaced it
  HttpCancelDownloadFile(failing);
  EXPECT_TRUE(FtRequestListPath(L"a/b", L"c").empty());
  EXPECT_EQ(FtRequestListPath(L"Tv", L"Test"), Folder() + "/TvTest_DR.xml");
  EXPECT_EQ(FtRequestListPath(nullptr, L"Test"), Folder() + "/Test_DR.xml");
}

}  // namespace
