// Loads a markup layout with its resource dictionaries at a window size and prints the element
// tree: class, id, rectangle and the element's own property values. With --hover the named
// element gets the mouse over it and the property changes that follow are printed after the
// tree. Files must lie under the resource root. With a golden file the output is compared and
// the program exits 1 on a difference.
//
//   quindle_markup_dump --root DIR [--size WxH] [--res FILE]... [--hover ID] LAYOUT [OUT [GOLDEN]]
#include <filesystem>
#include <fstream>
#include <sstream>

#include "markup_dump.h"

// Text layout opens fontconfig, which keeps its font sets and patterns for the life of the
// process; they are not leaks of the tool.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

int Usage(const char *argv0) {
  std::fprintf(stderr, "usage: %s --root DIR [--size WxH] [--res FILE]... [--hover ID] LAYOUT [OUT [GOLDEN]]\n", argv0);
  return 2;
}

// The file's canonical path when it lies under the root; empty otherwise.
std::string UnderRoot(const std::filesystem::path &root, const std::string &name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(root / name, ec);
  if (ec) return std::string();
  std::string r = root.string(), s = p.string();
  if (s.size() <= r.size() || s.compare(0, r.size(), r) != 0 || s[r.size()] != '/') return std::string();
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string root_arg, hover, size = "1140x702";
  std::vector<std::string> res, positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--root" || a == "--size" || a == "--res" || a == "--hover") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--root") root_arg = v;
      else if (a == "--size") size = v;
      else if (a == "--res") res.push_back(v);
      else hover = v;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(argv[0]);
    } else {
      positional.push_back(a);
    }
  }
  double width = 0, height = 0;
  if (root_arg.empty() || positional.empty() || positional.size() > 3 ||
      std::sscanf(size.c_str(), "%lfx%lf", &width, &height) != 2 || !(width > 0) || !(height > 0))
    return Usage(argv[0]);
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(root_arg, ec);
  if (ec) {
    std::fprintf(stderr, "no resource root %s\n", root_arg.c_str());
    return 2;
  }
  quindle_tools::MarkupSession session;
  std::string error;
  for (const std::string &name : res) {
    std::string path = UnderRoot(root, name);
    if (path.empty()) {
      std::fprintf(stderr, "%s is not under %s\n", name.c_str(), root.c_str());
      return 2;
    }
    if (!session.AddResources(path, error)) {
      std::fprintf(stderr, "refused: %s\n", error.c_str());
      return 3;
    }
  }
  std::string layout = UnderRoot(root, positional[0]);
  if (layout.empty()) {
    std::fprintf(stderr, "%s is not under %s\n", positional[0].c_str(), root.c_str());
    return 2;
  }
  if (!session.LoadLayout(layout, width, height, error)) {
    std::fprintf(stderr, "refused: %s\n", error.c_str());
    return 3;
  }
  std::string dump;
  quindle_tools::DumpTree(session.root(), dump);
  if (!hover.empty()) {
    PubQuindle::Element *target = nullptr;
    if (!session.root()->FindElement(hover.c_str(), &target)) {
      std::fprintf(stderr, "no element %s\n", hover.c_str());
      return 2;
    }
    std::vector<PubQuindle::Element *> all;
    std::vector<std::map<std::string, std::string>> before;
    auto collect = [&](auto &self, PubQuindle::Element *e) -> void {
      all.push_back(e);
      for (size_t i = 0; i < e->GetChildCount(); ++i) self(self, e->GetChild(i));
    };
    collect(collect, session.root());
    for (auto *e : all) before.push_back(quindle_tools::OwnProperties(e, true));
    signed char on = 1;
    target->SetValue(PubQuindle::kPropIsMouseOver, PubQuindle::VT_Bool, &on);
    quindle_tools::Settle(session.layout());
    dump += "hover " + hover + ":\n";
    for (size_t i = 0; i < all.size(); ++i) {
      auto after = quindle_tools::OwnProperties(all[i], true);
      for (auto &[name, value] : after) {
        auto it = before[i].find(name);
        std::string old = it == before[i].end() ? "(none)" : it->second;
        if (old != value) dump += std::string("  ") + all[i]->GetClassName() + " #" + all[i]->GetID() + " " + name + ": " + old + " -> " + value + "\n";
      }
    }
    target->Release();
  }
  if (positional.size() < 2) {
    std::fputs(dump.c_str(), stdout);
    return 0;
  }
  std::ofstream(positional[1]) << dump;
  if (positional.size() < 3) return 0;
  std::ifstream in(positional[2]);
  std::stringstream golden;
  golden << in.rdbuf();
  if (!in.good() && golden.str().empty()) {
    std::fprintf(stderr, "cannot read %s\n", positional[2].c_str());
    return 2;
  }
  if (golden.str() != dump) {
    std::fprintf(stderr, "%s differs from %s\n", positional[1].c_str(), positional[2].c_str());
    return 1;
  }
  return 0;
}
