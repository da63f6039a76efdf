// The download records, MD5 sums, the per-user folder and the request list file.
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "bundle.h"
#include "ft_client.h"
#include "ft_download.h"
#include "safefile.h"
#include "tv_text.h"

namespace {

// Keeps the download list on disk as XML and turns it back into checked records, together with the
// piece cutting, MD5 sums and paths those records need. Reading runs from ReadDocument through
// ReadRequest for each entry, and an entry that breaks a bound is refused without costing the
// others. Writing collects each file's fields under that file's lock, then hands the finished tree
// to SaveDocument. FtWriteRequestList rebuilds the whole list, while FtUpdateRequestEntry reads
// the stored list back and changes one entry in it.
constexpr int64_t kPieceUnit = 204800;
constexpr size_t kMaxListPath = 259;

std::string Utf8(const std::wstring &w) { return SysWideToCFStringRef(w); }
std::wstring Wide(const std::string &s) { return SysCFStringRefToWide(s); }

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// An absent attribute and an empty one both come back as an empty string; `present` is what tells
// them apart. The libxml2 copy is freed here, so callers own only the std::string.
std::string Attr(xmlNode *node, const char *name, bool *present = nullptr) {
  xmlChar *v = xmlGetProp(node, X(name));
  if (present) *present = v != nullptr;
  std::string out = v ? reinterpret_cast<const char *>(v) : "";
  xmlFree(v);
  return out;
}

// A whole decimal number in range; false for anything else.
bool Number(const std::string &text, int64_t lo, int64_t hi, int64_t *out) {
  // The largest 64-bit value has 19 digits, so 20 characters leave room for a sign. Longer text is
  // refused before it is parsed.
  if (text.empty() || text.size() > 20) return false;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // `*end` catches trailing characters such as the x in "12x", and errno catches a value too large
  // for 64 bits. `*out` is written only on success, so a refused number leaves the caller's value
  // as it was.
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

xmlNode *Child(xmlNode *parent, const char *name) {
  for (xmlNode *c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, X(name)) == 0) return c;
  return nullptr;
}

std::string Text(xmlNode *parent, const char *name) {
  xmlNode *c = Child(parent, name);
  if (!c) return {};
  xmlChar *v = xmlNodeGetContent(c);
  std::string out = v ? reinterpret_cast<const char *>(v) : "";
  xmlFree(v);
  return out;
}

void SetNumber(xmlNode *node, const char *name, int64_t value) {
  xmlSetProp(node, X(name), X(std::to_string(value).c_str()));
}

// ReadRequest refuses an entry whose status is not in this set, so a new status that gets saved
// must be added here too, or its entry is dropped at the next load. A status of 42, for example,
// is refused although it lies within 1 to 105.
bool KnownFileStatus(int64_t s) {
  return s == 1 || s == 2 || s == 3 || s == 4 || s == 6 || s == 101 || s == 103 || s == 104 || s == 105;
}
bool KnownPieceStatus(int64_t s) { return s == 1 || s == 3 || s == 5 || s == 6 || s == 101 || s == 102; }

// True when `path` names a file directly inside `folder` (no links, no way out).
bool InsideFolder(const std::string &path, const std::string &folder) {
  namespace fs = std::filesystem;
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Normalising first resolves dots in the text: "folder/../precious.txt" becomes a name in the
  // parent directory, which then fails the comparison of parents below.
  const fs::path p = fs::path(path).lexically_normal();
  if (!p.is_absolute() || p.filename().empty() || p.filename() == "." || p.filename() == "..") return false;
  std::error_code ec;
  // Only the parent is resolved through links, because the file itself need not exist yet. Both
  // sides are made canonical, so a folder that is itself reached through a link still compares
  // equal.
  const fs::path real_parent = fs::canonical(p.parent_path(), ec);
  if (ec) return false;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec || real_parent != real_folder) return false;
  struct stat st;
  // lstat looks at the name itself, not at what a link points to. A name that does not exist yet
  // passes, since a download may still have to create it.
  if (lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;  // links and the like
  return true;
}

void PieceAttributes(xmlNode *node, const _Download_Piece &p) {
  SetNumber(node, "id", p.id);
  SetNumber(node, "start", p.start);
  SetNumber(node, "pos", p.pos);
  SetNumber(node, "end", p.end);
  SetNumber(node, "status", p.status);
}

// "size" holds the bytes received so far; the full length is stored as "totalsize" on the pieces
// element. Both callers hold the file's lock here.
void RequestAttributes(xmlNode *node, CDownloadFile *file) {
  SetNumber(node, "size", file->received);
  SetNumber(node, "progress", file->progress);
  SetNumber(node, "status", file->status.load());
}

void AddPieces(xmlNode *pieces, CDownloadFile *file) {
  SetNumber(pieces, "num", static_cast<int64_t>(file->pieces.size()));
  SetNumber(pieces, "totalsize", file->total);
  for (const _Download_Piece &p : file->pieces) PieceAttributes(xmlNewChild(pieces, nullptr, X("piece"), nullptr), p);
}

// Writes the document beside the path and renames it into place (0600); the old file stays on
// failure.
bool SaveDocument(xmlDoc *doc, const std::string &path) {
  std::string temp;
  int fd = -1;
  // The temporary file lies beside the target so that the later rename stays within one file
  // system and replaces the old list in a single step.
  if (safefile::CreateTempBeside(path, 0600, &temp, &fd) != 0) return false;
  xmlChar *bytes = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, "UTF-8", 1);
  bool ok = bytes != nullptr;
  // write may take fewer bytes than asked, so the loop goes on from `at` until the whole dump is
  // out. A result of zero or less ends it as a failure.
  for (int at = 0; ok && at < size;) {
    const ssize_t n = write(fd, bytes + at, static_cast<size_t>(size - at));
    ok = n > 0;
    at += ok ? static_cast<int>(n) : 0;
  }
  xmlFree(bytes);
  // The data is flushed before the rename, so the list's name does not come to stand for contents
  // that are not on disk yet.
  ok = ok && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is closed even when an earlier
  // step failed; its own error also counts as a failed save.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

// Returns a tree that the caller must free with xmlFreeDoc, or null for a missing file, a parse
// failure or a root other than "requestlist". Callers may therefore use the root element without
// checking it.
xmlDoc *ReadDocument(const std::string &path) {
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  xmlDoc *doc = xmlCtxtReadFile(ctxt, path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlFreeParserCtxt(ctxt);
  if (doc && (!xmlDocGetRootElement(doc) || xmlStrcmp(xmlDocGetRootElement(doc)->name, X("requestlist")) != 0)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

// One request element to a request; false when any of it is out of bounds.
bool ReadRequest(xmlNode *node, const std::string &folder, CDownloadRequest *r) {
  int64_t id = 0, status = 0, progress = 0, size = 0;
  if (!Number(Attr(node, "ID"), 1, INT32_MAX, &id)) return false;
  if (!Number(Attr(node, "status"), 1, 105, &status) || !KnownFileStatus(status)) return false;
  if (!Number(Attr(node, "progress"), 0, 100, &progress)) return false;
  if (!Number(Attr(node, "size"), 0, INT64_MAX, &size)) return false;
  r->id = static_cast<int32_t>(id);
  r->secure = Attr(node, "bSecurity") == "1";
  r->use_md5 = Attr(node, "bUsingMD5Check") == "1";
  r->app_name = Wide(Text(node, "AppName"));
  r->host = Wide(Text(node, "host"));
  r->url = Wide(Text(node, "url"));
  r->submit_time = Wide(Text(node, "submittime"));
  // A stored sum is taken over only when the request checks MD5; otherwise r->md5, and the file's
  // copy of it below, stay empty.
  if (r->use_md5) r->md5 = Wide(Text(node, "MD5"));
  auto file = std::make_shared<CDownloadFile>();
  std::string path = Text(node, "installfile");
  if (path.empty()) {
    char name[64];
    std::snprintf(name, sizeof(name), "%e", static_cast<double>(time(nullptr)));
    path = folder + "/" + name;
  }
  if (!InsideFolder(path, folder)) return false;
  file->path = Wide(path);
  file->md5 = r->md5;
  file->status = static_cast<int32_t>(status);
  file->progress = static_cast<int32_t>(progress);
  file->received = size;
  if (xmlNode *pieces = Child(node, "pieces")) {
    int64_t num = 0, total = 0;
    if (!Number(Attr(pieces, "num"), 0, kMaxPieces, &num) || !Number(Attr(pieces, "totalsize"), 0, INT64_MAX, &total))
      return false;
    file->total = total;
    // Starts at the declared count and drops by one for each piece of status 6. With num 2 and one
    // such piece, one is left to fetch.
    file->pieces_left = static_cast<int32_t>(num);
    std::set<int64_t> ids;
    for (xmlNode *c = pieces->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE || xmlStrcmp(c->name, X("piece")) != 0) continue;
      int64_t v[5] = {};
      const char *names[5] = {"id", "start", "pos", "end", "status"};
      for (int i = 0; i < 5; ++i) {
        bool present = false;
        const std::string text = Attr(c, names[i], &present);
        // A missing attribute keeps its 0, while one that is present but malformed refuses the
        // entry. A missing start thus means 0, but a missing id or status still fails the checks
        // below, since 0 is valid for neither.
        if (present && !Number(text, 0, INT64_MAX, &v[i])) return false;
      }
      _Download_Piece p;
      p.id = static_cast<int32_t>(v[0]);
      p.start = v[1];
      p.pos = v[2];
      p.end = v[3];
      p.status = static_cast<int32_t>(v[4]);
      if (p.id < 1 || p.id > kMaxPieces || !ids.insert(p.id).second || !KnownPieceStatus(p.status)) return false;
      if (p.start > p.pos || p.pos > p.end + 1 || p.end >= total) return false;  // end + 1: all bytes in
      if (p.status == 6) --file->pieces_left;
      file->pieces.push_back(p);
    }
    // Compared after the loop, because pieces_left was set from the declared number and would be
    // wrong if the list held more or fewer pieces.
    if (static_cast<int64_t>(file->pieces.size()) != num) return false;
  }
  // A total of 0 means the length is not known, so the received count can be checked only against
  // a positive total.
  if (file->received > file->total && file->total > 0) return false;
  r->file = std::move(file);
  return true;
}

}  // namespace

CHttpDownloadTask::~CHttpDownloadTask() = default;

// Splits `size` bytes into adjoining pieces and returns how many. A size of zero or less returns 0
// and leaves the existing pieces alone. For 10,000,000 bytes the count is capped at five, each
// 2,000,000 long.
int CDownloadFile::CutPieces(int64_t size) {
  if (size <= 0) return 0;
  const int64_t count = size >= kMaxPieces * kPieceUnit ? kMaxPieces : size < kPieceUnit ? 1 : size / kPieceUnit;
  const int64_t length = size / count;
  pieces.clear();
  for (int64_t i = 1; i <= count; ++i) {
    _Download_Piece p;
    p.id = static_cast<int32_t>(i);
    p.start = (i - 1) * length;
    p.pos = p.start;
    // The last piece takes what the division left over. For 614,399 bytes the count is 2 and the
    // length 307,199, so the second piece starts at 307,199 and ends at 614,398, one byte longer
    // than the first.
    p.end = i == count ? size - 1 : p.start + length - 1;
    pieces.push_back(p);
  }
  pieces_left = static_cast<int32_t>(count);
  return static_cast<int>(count);
}

// Drops all progress but keeps the path and the sum. With `size_too` false the known total
// survives, so the pieces can be cut again from it.
void CDownloadFile::StartOver(bool size_too) {
  pieces.clear();
  pieces_left = 0;
  received = 0;
  progress = 0;
  if (size_too) total = 0;
  status = kDlRegistered;
}

int32_t FtSaveInterval(int64_t total, bool of_request) {
  if (!of_request) return 0;
  if (total < 1048576) return 100;
  // The division gives 50 for 2,097,152 bytes and 34 for 3,000,000. It meets the neighbouring
  // branches without a jump: 100 at 1,048,576 and 10 just below 10,485,760.
  if (total < 10485760) return static_cast<int32_t>(104857600 / total);
  return 10;
}

std::string PrintMD5(const unsigned char digest[16]) {
  // Each round writes two digits and a terminator that the next round overwrites. The last
  // terminator lands at index 32, hence 33 characters.
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return std::string(text, 32);
}

std::string MD5String(const void *bytes, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes, length, digest, &n, EVP_md5(), nullptr);
  return PrintMD5(digest);
}

// Hashes the file block by block, so its size does not matter for memory. No value is returned for
// an open or read error and also when `stopped` answers true, so a caller that must tell these
// apart has to check its own stop flag.
std::optional<std::string> MD5File(const std::string &path, const std::function<bool()> &stopped) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  std::vector<unsigned char> block(1 << 16);
  for (ssize_t n; ok && (n = read(fd, block.data(), block.size())) != 0;) {
    // `stopped` is asked once per 64 KiB block, which bounds how much is still read after a stop
    // is requested.
    ok = n > 0 && EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(n)) == 1 && !(stopped && stopped());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &n) == 1;
  EVP_MD_CTX_free(ctx);
  close(fd);
  if (!ok) return std::nullopt;
  return PrintMD5(digest);
}

std::wstring FtMd5Url(const std::wstring &url) {
  // The last three characters are taken to be the extension: "/files/pack.zip" becomes
  // "/files/pack.MD5.txt". A shorter address is dropped whole and gives just "MD5.txt".
  return (url.size() >= 3 ? url.substr(0, url.size() - 3) : std::wstring()) + L"MD5.txt";
}

std::string FtInstallTempFolder() {
  const std::string support = bundle::SupportDir();
  if (support.empty()) return {};
  const std::string folder = support + "/mkdata/InstallTemp";
  if (!bundle::MakeDirs(folder, 0700)) return {};
  return folder;
}

// Two null names select the default list; if only one is null it counts as empty, so null and
// "Test" give "Test_DR.xml". An empty result means that there is no folder, the name holds a
// slash, or the path is over the length limit.
std::string FtRequestListPath(const wchar_t *first_name, const wchar_t *second_name) {
  const std::string folder = FtInstallTempFolder();
  if (folder.empty()) return {};
  std::string name;
  if (!first_name && !second_name) {
    name = "DownloadRequest.xml";
  } else {
    name = Utf8(first_name ? first_name : L"") + Utf8(second_name ? second_name : L"") + "_DR.xml";
  }
  if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
  const std::string path = folder + "/" + name;
  return path.size() <= kMaxListPath ? path : std::string();
}

FtListLoad FtReadRequestList(const std::string &path, const std::string &folder) {
  FtListLoad out;
  xmlDoc *doc = ReadDocument(path);
  if (!doc) return out;
  std::set<int32_t> ids;
  for (xmlNode *n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, X("request")) != 0) continue;
    CDownloadRequest r;
    // The id is claimed only after the entry has passed, so a refused entry does not block a later
    // good one with the same id. Of two good entries with one id, the first wins.
    if (!ReadRequest(n, folder, &r) || !ids.insert(r.id).second) {
      ++out.refused;
      continue;
    }
    // This follows document order and skips refused entries: after entries 3 and 7 it is 7.
    out.last_id = r.id;
    out.requests.push_back(std::move(r));
  }
  xmlFreeDoc(doc);
  return out;
}

bool FtWriteRequestList(const std::string &path, const std::vector<const CDownloadRequest *> &requests) {
  // An empty list is stored as no file at all, so a file that is already gone counts as success.
  if (requests.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
  xmlDoc *doc = xmlNewDoc(X("1.0"));
  xmlNode *root = xmlNewNode(nullptr, X("requestlist"));
  xmlDocSetRootElement(doc, root);
  for (const CDownloadRequest *r : requests) {
    xmlNode *node = xmlNewChild(root, nullptr, X("request"), nullptr);
    CDownloadFile *file = r->file.get();
    // Held until the entry is complete, so that status, received bytes and pieces belong to the
    // same moment. It is released before the document is saved, which keeps disk work outside the
    // lock.
    std::lock_guard<std::mutex> hold(file->lock);
    SetNumber(node, "ID", r->id);
    RequestAttributes(node, file);
    SetNumber(node, "bSecurity", r->secure ? 1 : 0);
    SetNumber(node, "bUsingMD5Check", r->use_md5 ? 1 : 0);
    // xmlNewTextChild escapes its text, which xmlNewChild does not do for an ampersand. An address
    // such as "/q?a=1&b=2" depends on this to read back unchanged.
    xmlNewTextChild(node, nullptr, X("AppName"), X(Utf8(r->app_name).c_str()));
    xmlNewTextChild(node, nullptr, X("submittime"), X(Utf8(r->submit_time).c_str()));
    xmlNewTextChild(node, nullptr, X("host"), X(Utf8(r->host).c_str()));
    xmlNewTextChild(node, nullptr, X("url"), X(Utf8(r->url).c_str()));
    // The file's own sum goes first, so a sum computed after the request was made replaces the one
    // the request came with.
    xmlNewTextChild(node, nullptr, X("MD5"), X(Utf8(file->md5.empty() ? r->md5 : file->md5).c_str()));
    xmlNewTextChild(node, nullptr, X("installfile"), X(Utf8(file->path).c_str()));
    AddPieces(xmlNewChild(node, nullptr, X("pieces"), nullptr), file);
  }
  const bool ok = SaveDocument(doc, path);
  xmlFreeDoc(doc);
  return ok;
}

// Changes one entry in the stored list and leaves the others as they are on disk. Returns false
// without saving when the list cannot be read or has no entry with this id.
bool FtUpdateRequestEntry(const std::string &path, int32_t id, CDownloadFile *file) {
  xmlDoc *doc = ReadDocument(path);
  if (!doc) return false;
  bool found = false;
  for (xmlNode *n = xmlDocGetRootElement(doc)->children; n && !found; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, X("request")) != 0) continue;
    if (Attr(n, "ID") != std::to_string(id)) continue;
    found = true;
    std::lock_guard<std::mutex> hold(file->lock);
    RequestAttributes(n, file);
    if (!file->md5.empty()) {
      xmlNode *md5 = Child(n, "MD5");
      if (!md5) md5 = xmlNewChild(n, nullptr, X("MD5"), nullptr);
      // The old text is cleared first because xmlNodeAddContent appends; without this the new sum
      // would follow the old one.
      xmlNodeSetContent(md5, nullptr);
      xmlNodeAddContent(md5, X(Utf8(file->md5).c_str()));
    }
    xmlNode *pieces = Child(n, "pieces");
    if (!pieces) pieces = xmlNewChild(n, nullptr, X("pieces"), nullptr);
    // Pieces are updated by id; when the file was cut anew (other ids) they are written anew,
    // so that no piece of an earlier cut stays behind.
    std::set<std::string> listed, held;
    for (xmlNode *c = pieces->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, X("piece")) == 0) listed.insert(Attr(c, "id"));
    for (const _Download_Piece &p : file->pieces) held.insert(std::to_string(p.id));
    // Equal id sets mean that the attributes can be overwritten in place and "num" still holds. If
    // five pieces became two, the sets differ and the element is rebuilt. With no pieces it is
    // rebuilt too, which leaves an empty element.
    if (listed == held && !held.empty()) {
      for (xmlNode *c = pieces->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || xmlStrcmp(c->name, X("piece")) != 0) continue;
        const std::string pid = Attr(c, "id");
        for (const _Download_Piece &p : file->pieces)
          if (pid == std::to_string(p.id)) PieceAttributes(c, p);
      }
      SetNumber(pieces, "totalsize", file->total);
    } else {
      xmlNode *fresh = xmlNewNode(nullptr, X("pieces"));
      // xmlReplaceNode unlinks the old element but does not free it, so it is freed separately
      // before the new one is filled.
      xmlReplaceNode(pieces, fresh);
      xmlFreeNode(pieces);
      AddPieces(fresh, file);
    }
  }
  const bool ok = found && SaveDocument(doc, path);
  xmlFreeDoc(doc);
  return ok;
}
