/*
 * Parses a reply arriving in blocks of any size with a stack of resumable tasks instead of
 * recursion, so a token may be split anywhere. DidReceiveData finds the marker and then runs the
 * current task; for a nested value a task pushes a sub-task and collects its value after that has
 * popped itself. The tasks also rebuild the signed text in dataForSign_, which DidFinishLoading
 * hashes with the secret. Errors are recorded in errCode_, which stops the loop. Completion,
 * failure, time-out and bad data each report and then call destroy, after which later data and end
 * events are ignored.
 */
#include "ipm_response_handler.h"

#include <glib.h>

#include <cstring>

#include "ipm_mobile.h"
#include "runloop.h"

namespace {

constexpr char kMarker[] = "Result>";
// sizeof counts the terminating zero, so 8 - 1 = 7 characters have to match.
constexpr size_t kMarkerLength = sizeof(kMarker) - 1;

// Returned by parseType: the nesting check looks for kDictionary and kArray, StartValue for
// kTerminal.
enum TaskType { kStart = 0, kDictionary = 1, kString = 2, kArray = 3, kTerminal = 4 };

// White space between tokens: space, line feed and carriage return only.
bool IsSpace(uint8_t c) { return c == ' ' || c == '\n' || c == '\r'; }

// Escapes may use either case, unlike the digest in acceptDigest, which must be lower case.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first offset from i that is not white space.
size_t SkipSpace(const uint8_t *data, size_t length, size_t i) {
  while (i < length && IsSpace(data[i])) ++i;
  return i;
}

// The response is malformed at offset i: the handler's error is set; i comes back.
int64_t Malformed(IPMMResponseHandler *handler, size_t i) {
  // Nothing is reported here: the loop in DidReceiveData sees the code before it runs another
  // task, and ends the call.
  handler->setErrCode(kIpmMalformed);
  return int64_t(i);
}

// Reads a text up to its closing quote; the opening one was consumed and signed by the task that
// pushed this one. There are no backslash escapes, so a quote within the text has to arrive as
// "%22". Decoding waits for the whole text, which is why an escape split between two blocks needs
// no special handling.
class ParseString : public ParseTask {
 public:
  explicit ParseString(IPMMResponseHandler *handler) : ParseTask(kString, handler) { pKey_.reserve(100); }
  int64_t parseData(const uint8_t *data, size_t length, int64_t offset) override {
    for (size_t i = size_t(offset); i < length; ++i) {
      const uint8_t c = data[i];
      // The signature covers the encoded bytes as they arrive, closing quote included, not the
      // decoded text.
      handler_->appendToSign(c);
      if (c != '"') {
        pKey_.push_back(char(c));
        continue;
      }
      Decode();
      handler_->popTask();
      return int64_t(i + 1);
    }
    return int64_t(length);
  }
  IpmValue retainValue() const override { return IpmValue::Text(value_); }

 private:
  void Decode() {
    for (size_t i = 0; i < pKey_.size(); ++i) {
      const char c = pKey_[i];
      if (c == '+') {
        value_ += ' ';
      } else if (c == '%') {
        // Two hexadecimal digits must follow; anything else is refused.
        const int high = i + 2 < pKey_.size() ? HexValue(uint8_t(pKey_[i + 1])) : -1;
        // A valid high digit also proves that offset i + 2 exists, so it is tested first.
        const int low = high >= 0 ? HexValue(uint8_t(pKey_[i + 2])) : -1;
        if (high < 0 || low < 0) {
          handler_->setErrCode(kIpmMalformed);
          return;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter "A". An escape cut short at the end of the text,
        // such as "%4", never gets here.
        value_ += char(high * 16 + low);
        i += 2;
      } else {
        value_ += c;
      }
    }
    // Checked only now because one character may come as several escapes, such as "%c3%a9". With
    // an explicit length a decoded zero byte is refused as well.
    if (!g_utf8_validate(value_.data(), gssize(value_.size()), nullptr)) handler_->setErrCode(kIpmMalformed);
  }
  std::string pKey_;
  std::string value_;
};

// Reads an integer, true, false or null. stage_ 0 looks at the first character, 1 gathers digits
// and 2 matches the rest of a keyword; the fields keep a half-read token until the next block.
class ParseTerminal : public ParseTask {
 public:
  explicit ParseTerminal(IPMMResponseHandler *handler) : ParseTask(kTerminal, handler) {}
  int64_t parseData(const uint8_t *data, size_t length, int64_t offset) override {
    size_t i = size_t(offset);
    if (stage_ == 0) {
      if (i >= length) return int64_t(length);
      const uint8_t c = data[i];
      if (c >= '0' && c <= '9') {
        value_ = c - '0';
        stage_ = 1;
      } else if (c == '+' || c == '-') {
        m_isNegative = c == '-';
        stage_ = 1;
      } else if (c == 't' || c == 'f' || c == 'n') {
        keyword_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        m_Offset = 1;
        stage_ = 2;
      } else {
        return Malformed(handler_, i);
      }
      handler_->appendToSign(c);
      ++i;
    }
    if (stage_ == 1) {
      for (; i < length; ++i) {
        const uint8_t c = data[i];
        // A number has no end mark, so the first other byte ends it and is left unread and
        // unsigned. There are no fractions: in "12.5" the number is 12, and the enclosing map or
        // list then refuses the dot.
        if (c < '0' || c > '9') {
          m_IntValue = int32_t(m_isNegative ? -value_ : value_);
          handler_->popTask();
          return int64_t(i);  // the enclosing task reads it
        }
        // value_ is at most 2147483648 before this step, so the 64-bit product cannot overflow.
        // The limit below is one higher for negative numbers, which lets -2147483648 through.
        value_ = value_ * 10 + (c - '0');
        // Beyond 32 bits: the reply is refused rather than wrapped.
        if (value_ > (m_isNegative ? int64_t(2147483648) : int64_t(2147483647))) return Malformed(handler_, i);
        handler_->appendToSign(c);
      }
      return int64_t(length);
    }
    for (; i < length && m_Offset < keyword_.size(); ++i, ++m_Offset) {
      if (data[i] != uint8_t(keyword_[m_Offset])) return Malformed(handler_, i);
      handler_->appendToSign(data[i]);
    }
    if (m_Offset < keyword_.size()) return int64_t(length);
    handler_->popTask();
    return int64_t(i);
  }
  IpmValue retainValue() const override {
    if (stage_ == 1) return IpmValue::Number(m_IntValue);
    if (keyword_ == "null") return IpmValue::Null();
    return IpmValue::Bool(keyword_ == "true");
  }

 private:
  bool m_isNegative = false;
  int32_t m_IntValue = 0;
  int64_t value_ = 0;
  size_t m_Offset = 0;
  std::string keyword_;
};

class ParseDictionary;
class ParseArray;

// A value starting at data[i]: strings, maps and lists take their opening character, anything
// else is left to the terminal.
int64_t StartValue(IPMMResponseHandler *handler, const uint8_t *data, size_t i, std::shared_ptr<ParseTask> &sub);

// What a dictionary and an array share: their closing bracket.
class ParseContainer : public ParseTask {
 protected:
  ParseContainer(int type, IPMMResponseHandler *handler, char close) : ParseTask(type, handler), close_(close) {}
  // The closing bracket at offset i is signed and ends the task; the offset after it.
  int64_t Close(size_t i) {
    handler_->appendToSign(close_);
    handler_->popTask();
    return int64_t(i + 1);
  }

 private:
  char close_;
};

// Reads the members after "{". The stages are: 0 key or "}", 1 take the key, 2 colon, 3 start the
// value, 4 store it, 5 comma or "}". Before a sub-task takes over, stage_ is already moved on, so
// the map resumes at the right step when that task pops. White space between tokens is skipped
// without being signed.
class ParseDictionary : public ParseContainer {
 public:
  explicit ParseDictionary(IPMMResponseHandler *handler) : ParseContainer(kDictionary, handler, '}') {
    dictionary_ = IpmValue::Map();
    dictionary_.map.reserve(10);
  }
  int64_t parseData(const uint8_t *data, size_t length, int64_t offset) override {
    size_t i = size_t(offset);
    // "sign" is special in the outermost map only; deeper down it is an ordinary member.
    const bool root = handler_->rootDict() == this;
    for (;;) {
      switch (stage_) {
        case 0:
          i = SkipSpace(data, length, i);
          if (i >= length) return int64_t(length);
          if (data[i] == '"') {
            handler_->appendToSign('"');
            subTask_ = std::make_shared<ParseString>(handler_);
            handler_->pushandSetCurrentTask(subTask_);
            stage_ = 1;
            return int64_t(i + 1);
          }
          if (data[i] == '}') return Close(i);
          return Malformed(handler_, i);
        case 1:
          // Popping removed the string task from the handler, but subTask_ still owns it and its
          // text.
          pKey_ = subTask_ ? subTask_->retainValue().text : std::string();
          stage_ = 2;
          break;
        case 2:
          i = SkipSpace(data, length, i);
          if (i >= length) return int64_t(length);
          if (data[i] != ':') return Malformed(handler_, i);
          handler_->appendToSign(':');
          ++i;
          stage_ = 3;
          break;
        case 3: {
          i = SkipSpace(data, length, i);
          if (i >= length) return int64_t(length);
          stage_ = 4;
          return StartValue(handler_, data, i, subTask_);
        }
        case 4: {
          IpmValue value = subTask_ ? subTask_->retainValue() : IpmValue();
          if (root && pKey_ == "sign") {
            // Takes the "sign" member back out of the signed text. In {"a":"b","sign":"..."} the
            // mark was set at 8, before the second comma; going back to 8 lets the closing brace
            // overwrite that comma, which leaves {"a":"b"}. The member is not stored in the result
            // map either.
            handler_->fallback();
            handler_->acceptDigest(value);
          } else {
            dictionary_.Set(pKey_, std::move(value));
          }
          pKey_.clear();
          stage_ = 5;
          break;
        }
        default:
          i = SkipSpace(data, length, i);
          if (i >= length) return int64_t(length);
          if (data[i] == ',') {
            // Marked before the comma is signed, so that going back drops the comma together with
            // the member after it.
            if (root) handler_->markFallback();
            handler_->appendToSign(',');
            ++i;
            stage_ = 0;
            break;
          }
          if (data[i] == '}') return Close(i);
          return Malformed(handler_, i);
      }
    }
  }
  IpmValue retainValue() const override { return dictionary_; }

 private:
  IpmValue dictionary_;
  std::string pKey_;
};

// Works like ParseDictionary with fewer stages: 0 value or "]", 1 store the value, 2 comma or "]".
class ParseArray : public ParseContainer {
 public:
  explicit ParseArray(IPMMResponseHandler *handler) : ParseContainer(kArray, handler, ']') {
    array_ = IpmValue::List();
    array_.list.reserve(10);
  }
  int64_t parseData(const uint8_t *data, size_t length, int64_t offset) override {
    size_t i = size_t(offset);
    for (;;) {
      switch (stage_) {
        case 0:
          i = SkipSpace(data, length, i);
          if (i >= length) return int64_t(length);
          if (data[i] == ']') return Close(i);
          stage_ = 1;
          return StartValue(handler_, data, i, subTask_);
        case 1:
          array_.list.push_back(subTask_ ? subTask_->retainValue() : IpmValue());
          stage_ = 2;
          break;
        default:
          i = SkipSpace(data, length, i);
          if (i >= length) return int64_t(length);
          if (data[i] == ',') {
            handler_->appendToSign(',');
            ++i;
            stage_ = 0;
            break;
          }
          if (data[i] == ']') return Close(i);
          return Malformed(handler_, i);
      }
    }
  }
  IpmValue retainValue() const override { return array_; }

 private:
  IpmValue array_;
};

int64_t StartValue(IPMMResponseHandler *handler, const uint8_t *data, size_t i, std::shared_ptr<ParseTask> &sub) {
  const uint8_t c = data[i];
  if (c == '"')
    sub = std::make_shared<ParseString>(handler);
  else if (c == '{')
    sub = std::make_shared<ParseDictionary>(handler);
  else if (c == '[')
    sub = std::make_shared<ParseArray>(handler);
  else
    sub = std::make_shared<ParseTerminal>(handler);
  handler->pushandSetCurrentTask(sub);
  // A terminal's first character is part of its value, so the offset stays on it and the terminal
  // signs it itself. An opening quote or bracket is signed here and passed over.
  if (sub->parseType() == kTerminal) return int64_t(i);
  handler->appendToSign(c);
  return int64_t(i + 1);
}

// The bottom task: it opens the root map, and runs again when that map has closed to hand over the
// result. Popping itself then leaves no current task, so text after the document, such as the
// closing SOAP tags, is ignored.
class ParseStart : public ParseTask {
 public:
  explicit ParseStart(IPMMResponseHandler *handler) : ParseTask(kStart, handler) {}
  int64_t parseData(const uint8_t *data, size_t length, int64_t offset) override {
    if (stage_ == 1) {
      handler_->setResultDict(subTask_ ? subTask_->retainValue() : IpmValue::Map());
      handler_->popTask();
      return -1;
    }
    const size_t i = SkipSpace(data, length, size_t(offset));
    if (i >= length) return int64_t(length);
    if (data[i] != '{') return Malformed(handler_, i);
    handler_->appendToSign('{');
    subTask_ = std::make_shared<ParseDictionary>(handler_);
    handler_->setRootDict(subTask_.get());
    // With "sign" as the first member there is no comma to go back to, so the first mark stands
    // just after the brace.
    handler_->markFallback();
    handler_->pushandSetCurrentTask(subTask_);
    stage_ = 1;
    return int64_t(i + 1);
  }
};

}  // namespace

std::shared_ptr<IPMMResponseHandler> IPMMResponseHandler::handlerWithIPMMResponse(std::shared_ptr<IPMMResponse> response,
                                                                                  std::string app_secret, double timeout) {
  std::shared_ptr<IPMMResponseHandler> handler(new IPMMResponseHandler(std::move(response), std::move(app_secret)));
  // A deliberate cycle: the handler owns itself until destroy clears self_, so the caller need not
  // keep it.
  handler->self_ = handler;
  IPMMResponseHandler *raw = handler.get();
  // The raw pointer is enough because the handler owns the timer and destroy drops it before
  // self_.
  handler->pTimeoutTimer_ = std::make_unique<lumetta::platform::RunLoopTimer>(timeout, false, [raw] { raw->timefireMethod(); });
  return handler;
}

IPMMResponseHandler::IPMMResponseHandler(std::shared_ptr<IPMMResponse> response, std::string app_secret)
    : delegateResp_(std::move(response)), pAppSecret_(std::move(app_secret)) {}

IPMMResponseHandler::~IPMMResponseHandler() = default;

void IPMMResponseHandler::setConnection(std::shared_ptr<lumetta::platform::UrlConnection> connection) {
  pConnection_ = std::move(connection);
}

// Writes at dsPos_, which fallback may have moved back, so old bytes are overwritten first and the
// string grows only at its end. Bytes beyond dsPos_ are leftovers, not part of the signed text.
void IPMMResponseHandler::appendToSign(uint8_t byte) {
  if (dsPos_ < dataForSign_.size())
    dataForSign_[dsPos_] = char(byte);
  else
    dataForSign_.push_back(char(byte));
  ++dsPos_;
}

// Accepts exactly 32 lower-case hexadecimal digits; anything else ends the call with kIpmBadSign.
// digest_ changes only after the whole text has been read.
void IPMMResponseHandler::acceptDigest(const IpmValue &value) {
  if (value.kind != IpmValue::Kind::kText || value.text.size() != 32) {
    errCode_ = kIpmBadSign;
    return;
  }
  uint8_t digest[16];
  for (size_t i = 0; i < 32; ++i) {
    const char c = value.text[i];
    int nibble;
    if (c >= '0' && c <= '9')
      nibble = c - '0';
    else if (c >= 'a' && c <= 'f')
      nibble = c - 'a' + 10;
    else {
      errCode_ = kIpmBadSign;
      return;
    }
    // Even positions set the high half and odd ones add the low half: "8a" gives 0x80, then 0x8a.
    if (i % 2 == 0)
      digest[i / 2] = uint8_t(nibble << 4);
    else
      digest[i / 2] |= uint8_t(nibble);
  }
  std::memcpy(digest_, digest, 16);
}

void IPMMResponseHandler::pushandSetCurrentTask(std::shared_ptr<ParseTask> task) {
  if (currentTask_) {
    if (sp_ < parseStack_.size())
      parseStack_[sp_] = currentTask_;
    else
      parseStack_.push_back(currentTask_);
    ++sp_;
  }
  // The stack holds the start task and the enclosing maps and lists.
  const int type = task->parseType();
  // The root map is pushed above the start task, so sp_ is 1 at depth 1 and 64 at depth 64; a map
  // or list at depth 65 is refused.
  if ((type == kDictionary || type == kArray) && sp_ > size_t(kIpmMaxNesting)) errCode_ = kIpmMalformed;
  currentTask_ = std::move(task);
}

void IPMMResponseHandler::popTask() {
  currentTask_.reset();
  if (sp_ > 0) {
    --sp_;
    currentTask_ = parseStack_[sp_];
    // Slots are reused, so this one is cleared to keep the stack from holding on to a finished
    // task.
    parseStack_[sp_].reset();
  }
}

// piResult_ counts the characters matched so far and survives between calls. After a mismatch the
// same byte is tried again as a first character, so "ResResult>" is still found; that is enough
// because "R" occurs only at the marker's start.
int64_t IPMMResponseHandler::searchForResult(const uint8_t *data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != uint8_t(kMarker[piResult_])) {
      if (piResult_ == 0) continue;
      piResult_ = 0;
      if (data[i] != uint8_t(kMarker[0])) continue;
    }
    if (++piResult_ == kMarkerLength) {
      piResult_ = 0;
      return int64_t(i + 1);
    }
  }
  return -1;
}

void IPMMResponseHandler::DidReceiveData(const uint8_t *bytes, size_t length) {
  if (length == 0 || bFinished_) return;
  received_ += length;
  // All bytes count, the SOAP text before the marker included, and the block that passes the limit
  // is not parsed.
  if (received_ > kIpmMaxReply) errCode_ = kIpmMalformed;
  int64_t p = 0;
  if (errCode_ == kIpmSuccess && stage_ == 0) {
    p = searchForResult(bytes, length);
    if (p < 0) return;
    stage_ = 1;
    // Set directly rather than pushed, so the stack is empty beneath it.
    currentTask_ = std::make_shared<ParseStart>(this);
  }
  ParseTask *previous = nullptr;
  while (currentTask_) {
    if (errCode_ != kIpmSuccess) break;
    // The same task with no bytes left is waiting for the next block. After a change of task one
    // more run is allowed even at the end of the block, since some stages need no bytes, such as
    // storing a value that has just ended.
    if (currentTask_.get() == previous && p >= int64_t(length)) break;
    previous = currentTask_.get();
    // Holds the task while it runs, because it may pop itself in the middle of parseData.
    std::shared_ptr<ParseTask> task = currentTask_;
    const int64_t next = task->parseData(bytes, length, p);
    if (next > 0) p = next;
  }
  if (errCode_ != kIpmSuccess && !bFinished_) {
    Report(nullptr, errCode_);
    destroy(3);
  }
}

// Errors in the data were reported when they were found, hence the early return. Status,
// completeness and signature are checked in this order, and the first to fail decides the code.
void IPMMResponseHandler::DidFinishLoading() {
  if (errCode_ != kIpmSuccess || bFinished_) return;
  if (httpStatus_ != 200) {
    // An error page may carry a signed document; it is no answer to the call.
    errCode_ = kIpmConnectionFailed;
    Report(nullptr, errCode_);
    destroy(2);
    return;
  }
  if (stage_ == 1 && currentTask_) {
    // The document never ended.
    errCode_ = kIpmMalformed;
    Report(nullptr, errCode_);
    destroy(2);
    return;
  }
  // Cuts off the leftovers of a removed "sign" member, which would otherwise be hashed too.
  dataForSign_.resize(dsPos_);
  dataForSign_ += pAppSecret_;
  uint8_t digest[16];
  IPMMMd5(dataForSign_, digest);
  if (std::memcmp(digest, digest_, 16) != 0) errCode_ = kIpmBadSign;
  // On a mismatch the receiver still gets the parsed map, with kIpmBadSign, so it has to look at
  // the code before using the map.
  Report(pResultDict_ ? &*pResultDict_ : nullptr, errCode_);
  destroy(2);
}

void IPMMResponseHandler::DidFail(const std::string &) {
  if (bFinished_) return;
  errCode_ = kIpmConnectionFailed;
  Report(nullptr, errCode_);
  destroy(2);
}

void IPMMResponseHandler::timefireMethod() {
  if (bFinished_) return;
  errCode_ = kIpmTimedOut;
  Report(nullptr, errCode_);
  destroy(1);
}

void IPMMResponseHandler::Report(const IpmValue *result, int code) {
  if (delegateResp_) delegateResp_->response(result, code);
}

// The flags name what is still running: 1 after the time-out, as the timer has fired; 2 after the
// connection ended by itself; 3 after bad data, when both are active. bFinished_ is set first, so
// callbacks during the clean-up do nothing.
void IPMMResponseHandler::destroy(int flags) {
  if (bFinished_) return;
  bFinished_ = true;
  // Clearing self_ may drop the last other reference, so this one keeps the object alive until the
  // method returns.
  std::shared_ptr<IPMMResponseHandler> keep = shared_from_this();
  std::unique_ptr<lumetta::platform::RunLoopTimer> timer = std::move(pTimeoutTimer_);
  std::shared_ptr<lumetta::platform::UrlConnection> connection = std::move(pConnection_);
  if ((flags & 1) && connection) connection->Cancel();
  if ((flags & 2) && timer) timer->Invalidate();
  timer.reset();
  connection.reset();
  self_.reset();
}
