// Reading and checking lumetta_chain's command line.
#include "chain_options.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace chain {

namespace {

// A whole number from 0 to 100 written in digits alone.
bool ReadLevel(const std::string &text, int *value) {
  // all_of is true for an empty range, so empty text is refused on its own. The cap of three
  // characters keeps std::stoi within int, so it cannot throw. "-5" and "5x" fail on a non-digit,
  // while "500" passes here and fails the range check below.
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  const int v = std::stoi(text);
  // The caller's value is written only past this check, so a refused number leaves the default
  // standing.
  if (v > 100) return false;
  *value = v;
  return true;
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The folder a file name lies in ("." for a bare name).
fs::path FolderOf(const std::string &path) {
  const fs::path folder = fs::path(path).parent_path();
  // is_directory is false for an empty path, so without "." a bare name such as "out.jpg" would be
  // refused.
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

OutputFormat FormatOf(const std::string &path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return OutputFormat::kJpeg;
  if (ext == ".png") return OutputFormat::kPng;
  return OutputFormat::kNone;
}

// Fields are filled as the arguments are read: a repeated option keeps its last value, and after a
// message the fields read before the fault stay changed.
std::string ParseChainOptions(int argc, const char *const *argv, ChainOptions *o) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A name added here also needs a branch below, or its value falls to the last else and is
    // taken as --compare's.
    const bool takes_value =
        a == "--preset" || a == "--param" || a == "--app" || a == "--quality" || a == "--compare" || a == "--soften" ||
                             a == "--points";
    if (a == "--list") {
      o->list = true;
      continue;
    }
    if (!takes_value) {
      if (a.empty() || a[0] == '-') return "unknown option \"" + a + "\"";
      files.push_back(a);
      continue;
    }
    if (i + 1 >= argc) return a + " needs a value";
    // The next argument is taken whatever it looks like, so "--soften -5" reaches ReadLevel
    // instead of being reported as an unknown option.
    const std::string v = argv[++i];
    if (a == "--quality" || a == "--soften") {
      if (!ReadLevel(v, a == "--quality" ? &o->quality : &o->soften))
        return a + " takes a whole number from 0 to 100, not \"" + v + "\"";
    } else if (v.empty()) {
      return a + " needs a value";
    } else if (a == "--preset") {
      o->preset = v;
    } else if (a == "--param") {
      o->param = v;
    } else if (a == "--app") {
      o->app = v;
    } else if (a == "--points") {
      o->points = v;
    } else {
      if (FormatOf(v) != OutputFormat::kPng) return "--compare writes a PNG: its name must end in .png, not \"" + v + "\"";
      o->compare = v;
    }
  }
  // Decided after the loop, so --list may stand anywhere among the options; photo and out stay
  // unset then.
  if (o->list) return files.empty() ? "" : "--list takes no file names";
  if (files.size() != 2) return "expected a photo and an output file, got " + std::to_string(files.size()) + " file name(s)";
  o->photo = files[0];
  o->out = files[1];
  if (FormatOf(o->out) == OutputFormat::kNone)
    return "the output is written as JPEG (.jpg, .jpeg) or PNG (.png); \"" + o->out + "\" names neither";
  return "";
}

std::string CheckOutputPaths(const ChainOptions &o) {
  for (const std::string *path : {&o.out, &o.compare, &o.points}) {
    if (path->empty()) continue;
    std::error_code ec;
    if (!fs::is_directory(FolderOf(*path), ec)) return "no folder " + FolderOf(*path).string() + " for " + *path;
    // fs::equivalent compares the files themselves, so "./p.jpg" matches "p.jpg".
    if (fs::exists(*path, ec) && fs::equivalent(*path, o.photo, ec)) return *path + " is the photo itself";
  }
  if (!o.compare.empty()) {
    std::error_code ec;
    // While either file does not exist yet only the names can match; fs::equivalent needs both on
    // disk.
    const bool same = o.compare == o.out || (fs::exists(o.out, ec) && fs::exists(o.compare, ec) && fs::equivalent(o.out, o.compare, ec));
    if (same) return "--compare names the output file";
  }
  if (!o.points.empty()) {
    std::error_code ec;
    for (const std::string *other : {&o.out, &o.compare})
      if (!other->empty() && (o.points == *other || (fs::exists(*other, ec) && fs::exists(o.points, ec) &&
                                                     fs::equivalent(*other, o.points, ec))))
        return "--points names another output file";
  }
  return "";
}

}  // namespace chain
