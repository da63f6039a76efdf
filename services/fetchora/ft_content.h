// Request and answer bodies: headers, file, memory, URL-encoded form and multipart bodies.
#ifndef FETCHORA_FT_CONTENT_H
#define FETCHORA_FT_CONTENT_H

#include <cstdint>
#include <vector>

#include "ft_util.h"

struct HeadPair {
  wchar_t name[256];
  wchar_t value[256];
};

// An ordered list of header pairs; names and values keep at most 255 characters.
class CHttpHeader {
 public:
  // 0 (nothing stored) for a name or value that holds CR or LF; 1 otherwise.
  int AddHeader(const wchar_t *name, const wchar_t *value);
  const wchar_t *QueryHeader(const wchar_t *name) const;
  // Name/value pairs as sent: a name given twice keeps the value added last, in its first place.
  std::vector<HeadPair> ReadDictionary() const;
  const std::vector<HeadPair> &Pairs() const { return pairs_; }
  // The header block of a part: "name: value" CR LF per pair, then CR LF.
  int64_t GetLength() const;
  int Read(unsigned char *buffer, int64_t size, int64_t *count) const;

 private:
  std::vector<HeadPair> pairs_;
};

enum : int { kContentForm = 2, kContentMultipart = 3, kContentFile = 5, kContentMemory = 7,
             kContentCustom = 8 };

class IHttpContent {
 public:
  virtual int64_t GetLength() = 0;
  virtual int Read(unsigned char *buffer, int64_t size, int64_t *count) = 0;
  virtual int MovePos(int64_t position) = 0;
  virtual int SetContent(const void *data, int64_t length, int copy) = 0;
  virtual int GetContentType() = 0;
  virtual ~IHttpContent() = default;
};

class IHttpPartContent {
 public:
  virtual int64_t GetLength() = 0;
  virtual int Read(unsigned char *buffer, int64_t size, int64_t *count) = 0;
  virtual int MovePos(int64_t position) = 0;
  virtual ~IHttpPartContent() = default;
};

class CHttpContent : public IHttpContent {};
class CHttpPartContent : public IHttpPartContent {
 public:
  CHttpHeader &Headers() { return headers_; }

 protected:
  CHttpHeader headers_;
};

class CHttpFileContent : public CHttpContent {
 public:
  ~CHttpFileContent() override;
  int SetFileName(const wchar_t *path);
  int64_t GetLength() override;
  int Read(unsigned char *buffer, int64_t size, int64_t *count) override;
  int MovePos(int64_t position) override;
  int SetContent(const void *data, int64_t length, int copy) override;
  int GetContentType() override { return kContentFile; }
  int IsOpen() const { return fd_ >= 0; }

 private:
  char *path_ = nullptr;
  int fd_ = -1;
};

class CHttpMemoryContent : public CHttpContent {
 public:
  ~CHttpMemoryContent() override;
  int64_t GetLength() override { return length_; }
  int Read(unsigned char *buffer, int64_t size, int64_t *count) override;
  int MovePos(int64_t position) override;
  int SetContent(const void *data, int64_t length, int copy) override;
  int GetContentType() override { return kContentMemory; }
  const unsigned char *Data() const { return data_; }

 protected:
  unsigned char *data_ = nullptr;
  int64_t length_ = 0;
  int64_t position_ = 0;
};

// The text of an "application/x-www-form-urlencoded" body.
class CHttpFormContent : public CHttpMemoryContent {
 public:
  // Name and value are percent-encoded as they are added.
  int AddParam(const wchar_t *name, const wchar_t *value);
  int AddParam(const wchar_t *name, int value);
  int AddContent(const void *bytes, int64_t length);
  int64_t GetLength() override { return text_.Used(); }
  int Read(unsigned char *buffer, int64_t size, int64_t *count) override;
  int MovePos(int64_t position) override;
  int SetContent(const void *data, int64_t length, int copy) override;
  int GetContentType() override { return kContentForm; }

 private:
  CExpandableBuf text_;
};

class CHttpMemoryPartContent : public CHttpPartContent {
 public:
  ~CHttpMemoryPartContent() override;
  int SetContent(const void *data, int64_t length, int copy);
  int64_t GetLength() override;
  int Read(unsigned char *buffer, int64_t size, int64_t *count) override;
  int MovePos(int64_t position) override;

 private:
  unsigned char *data_ = nullptr;
  int64_t length_ = 0;
  int64_t position_ = 0;
};

class CHttpFilePartContent : public CHttpPartContent {
 public:
  ~CHttpFilePartContent() override;
  int SetFileName(const wchar_t *path);
  int64_t GetLength() override;
  int Read(unsigned char *buffer, int64_t size, int64_t *count) override;
  int MovePos(int64_t position) override;

 private:
  char *path_ = nullptr;
  int fd_ = -1;
  int64_t position_ = 0;
  int64_t part_length_ = 0;
};

class CHttpMutipartContent : public CHttpContent {
 public:
  CHttpMutipartContent();
  ~CHttpMutipartContent() override;
  int AddPartContent(IHttpPartContent *part);
  void SetBoundary(const char *text);
  const char *Boundary() const { return boundary_; }
  int64_t GetLength() override;
  int Read(unsigned char *buffer, int64_t size, int64_t *count) override;
  int MovePos(int64_t position) override;
  int SetContent(const void *, int64_t, int) override { return 0; }
  int GetContentType() override { return kContentMultipart; }

 private:
  std::vector<IHttpPartContent *> parts_;
  size_t cursor_ = 0;  // 0 before the first read, then 1 + the current part's index
  char *boundary_ = nullptr;
  int64_t boundary_length_ = 0;
  int closed_ = 0;
  int64_t produced_ = 0;  // bytes the current part has given
};

// Percent-encodes the UTF-8 bytes of a text, keeping only the unreserved characters.
void FtPercentEncode(const wchar_t *text, CExpandableBuf *out);

#endif  // FETCHORA_FT_CONTENT_H
