/*
 * Produces the bytes of an HTTP request: a header list, and bodies held in memory, read from a
 * file, built from form fields or put together from parts. A body is pulled: GetLength gives the
 * total up front, repeated Read calls hand out the next bytes, and MovePos(0) rewinds it for
 * another pass. The multipart body owns its parts and reads them in turn with boundary lines
 * between them, while a part delivers its own header block first. Read positions are plain fields,
 * so one body serves one reader at a time.
 */
#include "ft_content.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "tv_text.h"

namespace {

// Cuts at 255 characters. wcsncpy writes no terminator when src is that long or longer, so the
// last place is set by hand.
void CopyCut(wchar_t (&dst)[256], const wchar_t *src) {
  wcsncpy(dst, src, 255);
  dst[255] = 0;
}

bool HasLineBreak(const wchar_t *text) { return wcschr(text, L'\r') || wcschr(text, L'\n'); }

// UTF-8 bytes of a wide text; empty for a text that does not convert.
struct Utf8 {
  explicit Utf8(const wchar_t *text) : bytes(text ? UTF32ToUTF8(text) : nullptr) {}
  ~Utf8() { free(bytes); }
  int64_t size() const { return bytes ? static_cast<int64_t>(strlen(bytes)) : 0; }
  char *bytes;
};

void CloseFd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void CloseShared(int *fd, char **copy) {
  CloseFd(fd);
  free(*copy);
  *copy = nullptr;
}

// Closes what was open, then opens the path for reading with a shared lock; keeps a copy of
// the path when it opened.
int ReopenShared(const wchar_t *path, int *fd, char **copy) {
  // The old file goes first, so a failed open leaves no file at all, not the previous one.
  CloseShared(fd, copy);
  char *utf8 = path ? UTF32ToUTF8(path) : nullptr;
  if (!utf8) return 0;
  *fd = open(utf8, O_RDONLY | O_CLOEXEC);
  if (*fd < 0) {
    free(utf8);
    return 0;
  }
  flock(*fd, LOCK_SH | LOCK_NB);
  *copy = utf8;
  return 1;
}

int64_t FileSize(int fd) {
  struct stat st;
  return (fd >= 0 && fstat(fd, &st) == 0) ? static_cast<int64_t>(st.st_size) : 0;
}

// Copies from a block in memory at *position, the smaller of size and what is left.
int ReadBlock(const unsigned char *data, int64_t length, int64_t *position, unsigned char *buffer,
              int64_t size, int64_t *count) {
  if (!data || !buffer || size <= 0 || *position >= length) return 0;
  const int64_t n = std::min(size, length - *position);
  memcpy(buffer, data + *position, static_cast<size_t>(n));
  *position += n;
  if (count) *count = n;
  return 1;
}

// Fills a data block: with copy keeps a copy of the bytes, else adopts them. 0 for no bytes or
// no memory; the old block then stays.
int ReplaceBlock(const void *data, int64_t length, int copy, unsigned char **block,
                 int64_t *block_length) {
  // An adopted block is later released with free, so it must come from malloc and the caller gives
  // it up.
  if (!data || length <= 0) return 0;
  auto *fresh = static_cast<unsigned char *>(const_cast<void *>(data));
  if (copy) {
    fresh = static_cast<unsigned char *>(malloc(static_cast<size_t>(length)));
    if (!fresh) return 0;
    memcpy(fresh, data, static_cast<size_t>(length));
  }
  free(*block);
  *block = fresh;
  *block_length = length;
  return 1;
}

// Part reads: the header block whole at position 0, then the data.
int ReadPartHead(const CHttpHeader &headers, int64_t *position, unsigned char *buffer,
                 int64_t size, int64_t *count) {
  // The position leaves 0 only once the whole block has fitted, so a buffer smaller than the
  // headers gets 0 and nothing is lost.
  if (*position != 0) return 0;
  int64_t n = 0;
  if (!headers.Read(buffer, size, &n)) return 0;
  *position = n;
  if (count) *count = n;
  return 1;
}

std::atomic<unsigned> g_boundary_counter{0};

}  // namespace

// Works on UTF-8 bytes, so é becomes %C3%A9 and a space %20. A percent sign is encoded too, even
// inside an existing escape.
void FtPercentEncode(const wchar_t *text, CExpandableBuf *out) {
  static const char kHex[] = "0123456789ABCDEF";
  const Utf8 utf8(text);
  for (int64_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8.bytes[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out->PutTail(&c, 1);
    } else {
      const char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out->PutTail(esc, 3);
    }
  }
}

int CHttpHeader::AddHeader(const wchar_t *name, const wchar_t *value) {
  if (!name || !value) return 1;
  // A line break would end the header line early and turn the rest into a line of its own, so the
  // pair is refused.
  if (HasLineBreak(name) || HasLineBreak(value)) return 0;
  HeadPair pair;
  CopyCut(pair.name, name);
  CopyCut(pair.value, value);
  pairs_.push_back(pair);
  return 1;
}

// The first match wins, while ReadDictionary keeps the last value: after A: 1 and a: 2 this gives
// 1 and the dictionary holds A: 2. The pointer leads into pairs_, so a later AddHeader may
// invalidate it.
const wchar_t *CHttpHeader::QueryHeader(const wchar_t *name) const {
  for (const HeadPair &p : pairs_)
    if (TVwcscasecmp(p.name, name) == 0) return p.value;
  return nullptr;
}

std::vector<HeadPair> CHttpHeader::ReadDictionary() const {
  std::vector<HeadPair> out;
  for (const HeadPair &p : pairs_) {
    bool found = false;
    for (HeadPair &o : out)
      if (TVwcscasecmp(o.name, p.name) == 0) {
        memcpy(o.value, p.value, sizeof o.value);
        found = true;
      }
    if (!found) out.push_back(p);
  }
  return out;
}

int64_t CHttpHeader::GetLength() const {
  // Two bytes for the closing blank line and four per pair for colon, space and line end: a single
  // pair A: b makes 8. The sum has to match what Read writes.
  int64_t n = 2;
  for (const HeadPair &p : pairs_) n += Utf8(p.name).size() + Utf8(p.value).size() + 4;
  return n;
}

int CHttpHeader::Read(unsigned char *buffer, int64_t size, int64_t *count) const {
  // Checking the full length first is what lets put copy without bounds checks.
  if (!buffer || GetLength() > size) return 0;
  int64_t at = 0;
  auto put = [&](const void *bytes, int64_t n) {
    memcpy(buffer + at, bytes, static_cast<size_t>(n));
    at += n;
  };
  for (const HeadPair &p : pairs_) {
    const Utf8 name(p.name), value(p.value);
    put(name.bytes ? name.bytes : "", name.size());
    put(": ", 2);
    put(value.bytes ? value.bytes : "", value.size());
    put("\r\n", 2);
  }
  put("\r\n", 2);
  if (count) *count = at;
  return 1;
}

// File body.
CHttpFileContent::~CHttpFileContent() { CloseShared(&fd_, &path_); }

int CHttpFileContent::SetFileName(const wchar_t *path) { return ReopenShared(path, &fd_, &path_); }

int64_t CHttpFileContent::GetLength() { return FileSize(fd_); }

int CHttpFileContent::Read(unsigned char *buffer, int64_t size, int64_t *count) {
  if (fd_ < 0 || !buffer || size <= 0) return 0;
  // At the end of the file the call still returns 1, with a count of 0, where the memory and form
  // bodies return 0.
  const ssize_t n = read(fd_, buffer, static_cast<size_t>(size));
  if (n < 0) return 0;
  if (count) *count = n;
  return 1;
}

int CHttpFileContent::MovePos(int64_t position) {
  if (fd_ >= 0) lseek(fd_, position, SEEK_SET);
  return 1;
}

// Here data is a zero-terminated wide path, not body bytes.
int CHttpFileContent::SetContent(const void *data, int64_t, int) {
  return data ? SetFileName(static_cast<const wchar_t *>(data)) : 0;
}

// Memory body.
CHttpMemoryContent::~CHttpMemoryContent() { free(data_); }

int CHttpMemoryContent::Read(unsigned char *buffer, int64_t size, int64_t *count) {
  return ReadBlock(data_, length_, &position_, buffer, size, count);
}

int CHttpMemoryContent::MovePos(int64_t position) {
  if (position >= 0 && position <= length_) position_ = position;
  return 0;
}

int CHttpMemoryContent::SetContent(const void *data, int64_t length, int copy) {
  if (!ReplaceBlock(data, length, copy, &data_, &length_)) return 0;
  position_ = 0;
  return 1;
}

// Form body.
int CHttpFormContent::AddParam(const wchar_t *name, const wchar_t *value) {
  if (!name || !value || !*name) return 0;
  // The ampersand goes in only after earlier text, so a=1 followed by b with the value "x y" gives
  // a=1&b=x%20y.
  if (text_.Used() > 0 && !text_.PutTail("&", 1)) return 0;
  FtPercentEncode(name, &text_);
  if (!text_.PutTail("=", 1)) return 0;
  FtPercentEncode(value, &text_);
  return 1;
}

int CHttpFormContent::AddParam(const wchar_t *name, int value) {
  wchar_t text[32];
  swprintf(text, 32, L"%d", value);
  return AddParam(name, text);
}

int CHttpFormContent::AddContent(const void *bytes, int64_t length) {
  if (!bytes || length <= 0) return 0;
  return text_.PutTail(bytes, length);
}

int CHttpFormContent::Read(unsigned char *buffer, int64_t size, int64_t *count) {
  return ReadBlock(text_.Data(), text_.Used(), &position_, buffer, size, count);
}

int CHttpFormContent::MovePos(int64_t position) {
  if (position >= 0 && position <= text_.Used()) position_ = position;
  return 0;
}

int CHttpFormContent::SetContent(const void *data, int64_t length, int) {
  if (!data || length <= 0) return 0;
  // The new bytes are stored before the old text is cleared, so a failed copy keeps the old text.
  CExpandableBuf fresh;
  if (!fresh.PutTail(data, length)) return 0;
  text_.Clear();
  text_.PutTail(fresh.Data(), fresh.Used());
  position_ = 0;
  return 1;
}

// Memory part.
CHttpMemoryPartContent::~CHttpMemoryPartContent() { free(data_); }

int CHttpMemoryPartContent::SetContent(const void *data, int64_t length, int copy) {
  return ReplaceBlock(data, length, copy, &data_, &length_);
}

int64_t CHttpMemoryPartContent::GetLength() { return headers_.GetLength() + length_; }

int CHttpMemoryPartContent::Read(unsigned char *buffer, int64_t size, int64_t *count) {
  if (!buffer || size <= 0) return 0;
  const int64_t head = headers_.GetLength();
  if (position_ < head) return ReadPartHead(headers_, &position_, buffer, size, count);
  // position_ counts headers and data together: behind a 40-byte header block, position 45 is data
  // offset 5.
  int64_t at = position_ - head;
  const int ok = ReadBlock(data_, length_, &at, buffer, size, count);
  position_ = head + at;
  return ok;
}

int CHttpMemoryPartContent::MovePos(int64_t position) {
  if (position != 0) return 0;
  position_ = 0;
  return 1;
}

// File part.
CHttpFilePartContent::~CHttpFilePartContent() { CloseShared(&fd_, &path_); }

int CHttpFilePartContent::SetFileName(const wchar_t *path) {
  const int ok = ReopenShared(path, &fd_, &path_);
  position_ = 0;
  // Read takes this as the end of the part, so headers have to be added before the file is set;
  // later ones would cut as many bytes off the file.
  part_length_ = headers_.GetLength() + FileSize(fd_);
  return ok;
}

int64_t CHttpFilePartContent::GetLength() { return headers_.GetLength() + FileSize(fd_); }

int CHttpFilePartContent::Read(unsigned char *buffer, int64_t size, int64_t *count) {
  if (!buffer || size <= 0) return 0;
  if (position_ < headers_.GetLength())
    return ReadPartHead(headers_, &position_, buffer, size, count);
  if (fd_ < 0 || position_ >= part_length_) return 0;
  const ssize_t n = read(fd_, buffer, static_cast<size_t>(std::min(size, part_length_ - position_)));
  if (n <= 0) return 0;
  position_ += n;
  if (count) *count = n;
  return 1;
}

int CHttpFilePartContent::MovePos(int64_t position) {
  if (position != 0) return 0;
  position_ = 0;
  if (fd_ >= 0) lseek(fd_, 0, SEEK_SET);
  return 1;
}

// Multipart body.
CHttpMutipartContent::CHttpMutipartContent() {
  static std::atomic<bool> seeded{false};
  if (!seeded.exchange(true)) srand(static_cast<unsigned>(time(nullptr)));
  struct timespec up;
  clock_gettime(CLOCK_MONOTONIC, &up);
  const unsigned ticks = static_cast<unsigned>(up.tv_sec * 60 + up.tv_nsec / 16666667);
  char local[64];
  // The counter keeps boundaries apart within one process even when two bodies are made in the
  // same second.
  snprintf(local, sizeof local, "--%u_%u_%06u_%08u", static_cast<unsigned>(time(nullptr)), ticks,
           static_cast<unsigned>(rand()) % 1000000u, ++g_boundary_counter);
  SetBoundary(local);
}

CHttpMutipartContent::~CHttpMutipartContent() {
  for (IHttpPartContent *p : parts_) delete p;
  free(boundary_);
}

// Takes over the part, which the destructor deletes, so it must come from new and be added once.
int CHttpMutipartContent::AddPartContent(IHttpPartContent *part) {
  if (!part) return 0;
  parts_.push_back(part);
  return 1;
}

// Read writes this text as given, so the leading dashes of a boundary line must already be in it.
void CHttpMutipartContent::SetBoundary(const char *text) {
  char *copy = strdup(text ? text : "");
  if (!copy) return;
  free(boundary_);
  boundary_ = copy;
  boundary_length_ = static_cast<int64_t>(strlen(copy));
}

int64_t CHttpMutipartContent::GetLength() {
  if (parts_.empty()) return 0;
  // With a 20-byte boundary and one 50-byte part, the opening line takes 22, the part 50 and the
  // closing line with its line break 26: 98 in all, which is 24 + 50 + 24 here.
  int64_t n = boundary_length_ + 4;
  for (IHttpPartContent *p : parts_) n += p->GetLength() + boundary_length_ + 4;
  return n;
}

int CHttpMutipartContent::Read(unsigned char *buffer, int64_t size, int64_t *count) {
  if (!buffer || size <= boundary_length_ + 4 || parts_.empty()) return 0;
  int64_t at = 0;
  auto put = [&](const void *bytes, int64_t n) {
    memcpy(buffer + at, bytes, static_cast<size_t>(n));
    at += n;
  };
  if (cursor_ == 0) {
    cursor_ = 1;
    put(boundary_, boundary_length_);
    put("\r\n", 2);
  }
  while (cursor_ <= parts_.size()) {
    IHttpPartContent *part = parts_[cursor_ - 1];
    int64_t n = 0;
    // Returns after a single piece even with room left. With a large buffer, one memory part gives
    // boundary and headers, then the data, then the closing line, then 0.
    if (part->Read(buffer + at, size - at, &n) && n > 0) {
      produced_ += n;
      if (count) *count = at + n;
      return 1;
    }
    if (at > 0) break;  // the part wants a fresh, larger space
    if (produced_ < part->GetLength()) return 0;  // it cannot go on: never skip its bytes
    ++cursor_;
    produced_ = 0;
    if (cursor_ <= parts_.size()) {
      put("\r\n", 2);
      put(boundary_, boundary_length_);
      put("\r\n", 2);
    }
  }
  if (at > 0) {
    if (count) *count = at;
    return 1;
  }
  // The closing line needs more room than the entry check asks for: with a 20-byte boundary, 25
  // bytes pass there but 26 are needed here.
  if (closed_ || size < boundary_length_ + 6) return 0;
  put("\r\n", 2);
  put(boundary_, boundary_length_);
  put("--\r\n", 4);
  closed_ = 1;
  if (count) *count = at;
  return 1;
}

int CHttpMutipartContent::MovePos(int64_t position) {
  if (position != 0) return 0;
  cursor_ = 0;
  produced_ = 0;
  closed_ = 0;
  // Without this a second pass would find the parts at their end.
  for (IHttpPartContent *p : parts_) p->MovePos(0);
  return 1;
}
