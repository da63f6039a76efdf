// Bodies: exact bytes of the multipart body against a committed file, the length formulas, the
// form text and the header block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

#include "ft_content.h"
#include "ft_test_util.h"

namespace {

// Gathers what a body gives in reads of at most block bytes until Read returns 0, from wherever
// the body's position stands. The guard ends the loop after 100000 reads, so a body that keeps
// succeeding fails the comparison instead of hanging the test.
std::string FtcReadAll(IHttpContent *body, int64_t block) {
  std::string out;
  std::string buf(static_cast<size_t>(block), '\0');
  int64_t n = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    n = 0;
    if (!body->Read(reinterpret_cast<unsigned char *>(&buf[0]), block, &n)) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

TEST(FtContent, MultipartBytesEqualTheCommittedFile) {
  const std::string dir = std::string(LUMETTA_FETCHORA_TEST_DATA);
  CHttpMutipartContent body;
  body.SetBoundary("--1766000000_42_123456_00000001");
  auto *a = new CHttpMemoryPartContent;
  a->Headers().AddHeader(L"Content-Disposition", L"form-data; name=\"title\"");
  // The length counts UTF-8 bytes, not letters: "Grüße" has five letters, but ü and ß take two
  // bytes each, which makes 7.
  a->SetContent("Grüße", 7, 1);
  auto *b = new CHttpMemoryPartContent;
  b->Headers().AddHeader(L"Content-Disposition", L"form-data; name=\"n\"");
  b->Headers().AddHeader(L"Content-Type", L"text/plain");
  b->SetContent("42", 2, 1);
  auto *f = new CHttpFilePartContent;
  f->Headers().AddHeader(L"Content-Disposition", L"form-data; name=\"file\"; filename=\"part.bin\"");
  f->Headers().AddHeader(L"Content-Type", L"application/octet-stream");
  ASSERT_TRUE(f->SetFileName(FtTestWide(dir + "/part.bin").c_str()));
  body.AddPartContent(a);
  body.AddPartContent(b);
  body.AddPartContent(f);
  const std::string expected = FtTestFile(dir + "/multipart_three_parts.bin");
  ASSERT_FALSE(expected.empty());
  // Length by the formula: parts plus (boundary + 4) per part plus boundary + 4.
  const int64_t blen = 31;
  auto line = [](const char *n, const char *v) { return int64_t(strlen(n) + strlen(v) + 4); };
  const char *cd = "Content-Disposition";
  const int64_t heads = line(cd, "form-data; name=\"title\"") + 2 +
                        line(cd, "form-data; name=\"n\"") + line("Content-Type", "text/plain") + 2 +
                        line(cd, "form-data; name=\"file\"; filename=\"part.bin\"") +
                        line("Content-Type", "application/octet-stream") + 2;
  const int64_t data = 7 + 2 + FtTestFile(dir + "/part.bin").size();
  // Each part costs its boundary line (blen + 2) and the CR LF after its data, hence blen + 4. The
  // closing line is the boundary, two dashes and CR LF, again blen + 4. With blen 31 the framing
  // of three parts adds 3 * 35 + 35 = 140 bytes.
  EXPECT_EQ(body.GetLength(), heads + data + 3 * (blen + 4) + blen + 4);
  EXPECT_EQ(body.GetLength(), static_cast<int64_t>(expected.size()));
  // A part's header block that fits no read stops the body short rather than being skipped.
  EXPECT_LT(FtcReadAll(&body, 36).size(), expected.size());
  // A header block is given whole or not at all, so the read size must hold the largest one. The
  // file part's block takes 66 + 40 + 2 = 108 bytes and fits in 120, while the first part's 48
  // bytes did not fit in the 36 used above. MovePos(0) rewinds the body after each run.
  for (int64_t block : {int64_t{120}, int64_t{200}, int64_t{65536}}) {
    body.MovePos(0);
    EXPECT_EQ(FtcReadAll(&body, block), expected) << "block " << block;
  }
}

TEST(FtContent, OneMemoryPartLayout) {
  CHttpMutipartContent body;
  const std::string b = body.Boundary();
  EXPECT_EQ(b.compare(0, 2, "--"), 0);
  auto *p = new CHttpMemoryPartContent;
  p->Headers().AddHeader(L"Content-Disposition", L"x");
  p->SetContent("abc", 3, 1);
  body.AddPartContent(p);
  const std::string block = "Content-Disposition: x\r\n\r\n";
  // Boundary() already carries its leading dashes, so the formula adds only line ends and the
  // closing dashes. One part needs two boundary lines, one before it and one that closes the body.
  EXPECT_EQ(body.GetLength(), static_cast<int64_t>(block.size() + 3 + 2 * (b.size() + 4)));
  EXPECT_EQ(FtcReadAll(&body, 4096), b + "\r\n" + block + "abc\r\n" + b + "--\r\n");
}

TEST(FtContent, BoundariesDifferAndEmptyMultipartSendsNothing) {
  CHttpMutipartContent one, two;
  EXPECT_NE(std::string(one.Boundary()), std::string(two.Boundary()));
  // Without parts not even the closing boundary line is sent, so length and bytes agree at
  // nothing.
  EXPECT_EQ(one.GetLength(), 0);
  EXPECT_EQ(FtcReadAll(&one, 4096), "");
}

TEST(FtContent, HeaderBlockLargerThanTheFirstReadComesWholeInTheNext) {
  CHttpMutipartContent body;
  body.SetBoundary("--b");
  auto *p = new CHttpMemoryPartContent;
  const std::wstring big(200, L'v');
  p->Headers().AddHeader(L"X-Big", big.c_str());
  p->SetContent("xyz", 3, 1);
  body.AddPartContent(p);
  unsigned char buf[64];
  int64_t n = 0;
  // The boundary line takes 5 of the 64 bytes. The header block needs 7 + 200 + 4 = 211 and does
  // not fit in the 59 left, so the read succeeds with the boundary alone and the block waits for a
  // larger buffer.
  ASSERT_TRUE(body.Read(buf, sizeof buf, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "--b\r\n");
  const std::string rest = FtcReadAll(&body, 512);
  EXPECT_EQ(rest, "X-Big: " + std::string(200, 'v') + "\r\n\r\nxyz\r\n--b--\r\n");
}

TEST(FtContent, FormJoinsWithoutTrailingAmpersandAndEncodesOnce) {
  CHttpFormContent form;
  EXPECT_EQ(form.AddParam(L"a", L"1"), 1);
  EXPECT_EQ(form.AddParam(L"b c", L"x&y=%25é"), 1);
  EXPECT_EQ(form.AddParam(L"n", 7), 1);
  // A percent sign in the input is data, so "%25" becomes "%2525". The é becomes its two UTF-8
  // bytes, %C3%A9, and the whole text counts 33 bytes.
  EXPECT_EQ(FtcReadAll(&form, 4096), "a=1&b%20c=x%26y%3D%2525%C3%A9&n=7");
  EXPECT_EQ(form.GetLength(), 33);
  EXPECT_EQ(form.AddParam(nullptr, L"v"), 0);
  EXPECT_EQ(form.SetContent("raw", 3, 1), 1);
  // The earlier read had reached the end of the form, so this also shows that SetContent replaces
  // the text and lets reading begin at its start.
  EXPECT_EQ(FtcReadAll(&form, 4096), "raw");
}

TEST(FtContent, HeadersRefuseLineBreaksAndCountUtf8) {
  CHttpHeader h;
  EXPECT_EQ(h.AddHeader(L"X-A", L"one\r\nX-Injected: 1"), 0);
  EXPECT_EQ(h.AddHeader(L"X-\nB", L"v"), 0);
  EXPECT_EQ(h.AddHeader(L"Ä", L"é"), 1);
  EXPECT_EQ(h.Pairs().size(), 1u);
  // Ä and é take two bytes each, ": " and the CR LF of the pair add four, and the empty line adds
  // two, 10 in all. A buffer of 9 is therefore refused outright.
  EXPECT_EQ(h.GetLength(), 2 + 2 + 4 + 2);
  unsigned char buf[16];
  int64_t n = 0;
  EXPECT_EQ(h.Read(buf, 9, &n), 0);
  ASSERT_EQ(h.Read(buf, 10, &n), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "\xC3\x84: \xC3\xA9\r\n\r\n");
  EXPECT_EQ(CHttpHeader().GetLength(), 2);
  const std::wstring longer(300, L'n');
  h.AddHeader(longer.c_str(), L"v");
  // The long name sits at index 1 because the two refused pairs were never stored. Its 300
  // characters are cut to 255, which leaves room for the terminator.
  EXPECT_EQ(wcslen(h.Pairs()[1].name), 255u);
  EXPECT_STREQ(h.QueryHeader(L"Ä"), L"é");
  h.AddHeader(L"DelaySeconds", L"5");
  EXPECT_STREQ(h.QueryHeader(L"DELAYSECONDS"), L"5");
}

TEST(FtContent, MemoryBodyReadsAndMovePos) {
  CHttpMemoryContent m;
  EXPECT_EQ(m.SetContent(nullptr, 3, 1), 0);
  EXPECT_EQ(m.SetContent("abc", 0, 1), 0);
  ASSERT_EQ(m.SetContent("abc", 3, 1), 1);
  unsigned char buf[2];
  int64_t n = 0;
  ASSERT_EQ(m.Read(buf, 2, &n), 1);
  EXPECT_EQ(n, 2);
  // A position past the end is refused and the old one kept: two bytes were read, so the next read
  // still gives the third, 'c'.
  EXPECT_EQ(m.MovePos(5), 0);
  ASSERT_EQ(m.Read(buf, 2, &n), 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(buf[0], 'c');
  EXPECT_EQ(m.Read(buf, 2, &n), 0);
}

TEST(FtContent, FileBodyAndMissingFile) {
  CHttpFileContent f;
  EXPECT_EQ(f.SetContent(L"/nonexistent/nowhere", 1, 0), 0);
  EXPECT_EQ(f.GetLength(), 0);
  const std::string dir = std::string(LUMETTA_FETCHORA_TEST_DATA);
  // For a file body the data argument is the path as wide text, and the length of 1 passed here is
  // not the path's length.
  ASSERT_EQ(f.SetContent(FtTestWide(dir + "/part.bin").c_str(), 1, 0), 1);
  EXPECT_EQ(FtcReadAll(&f, 7), FtTestFile(dir + "/part.bin"));
  CHttpFilePartContent part;
  part.SetFileName(L"/nonexistent/nowhere");
  // A part without a file still has its header block, which is just CR LF when no header was
  // added.
  EXPECT_EQ(part.GetLength(), 2);
}

TEST(FtContent, FilePartStopsAtItsLengthAndPartsRefuseEmptyData) {
  char tmpl[] = "/tmp/ftc-part-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  CHttpFilePartContent part;
  ASSERT_EQ(part.SetFileName(FtTestWide(tmpl).c_str()), 1);
  // The part took its length, 5, when the file was set. Three more bytes make the file 8 long, yet
  // the part must give only the first 5, or the body would exceed the length already announced.
  ASSERT_EQ(write(fd, "678", 3), 3);  // grown after the part was set
  close(fd);
  std::string out;
  unsigned char buf[4];
  int64_t n = 0;
  for (int i = 0; i < 20 && part.Read(buf, sizeof buf, &n); ++i) out.append(reinterpret_cast<char *>(buf), n);
  EXPECT_EQ(out, "\r\n12345");
  unlink(tmpl);
  CHttpMemoryPartContent mem;
  EXPECT_EQ(mem.SetContent("ab", 0, 1), 0);
  EXPECT_EQ(mem.SetContent(nullptr, 2, 1), 0);
  EXPECT_EQ(mem.GetLength(), 2);
  EXPECT_EQ(mem.SetContent("a", 1, 1), 1);
  EXPECT_EQ(mem.GetLength(), 3);
}

}  // namespace
