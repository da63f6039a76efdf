// string_table: writes each language's string files from the committed tables.
//
//   string_table <table folder> <Language folder> [--check]
//
// strings.txt holds id, file ("app" or "res"), placeholders ("-" for none) and the English text;
// translations/<language>.txt holds id and text of a translation. For every language it writes
// "App_String.xml" (the "app" texts), "String-Resource.xml" (the "res" texts) and
// "Lang-Resource.xml" (the language's dictionary) into <Language folder>/<language>/. A text
// whose placeholders differ from the table's, a translation that lacks an id or has one the
// table lacks, is an error. --check compares with the files on disk instead of writing them.
#include <dirent.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text_format.h"

namespace {

struct Row {
  std::string id, file, placeholders, text;
};

std::vector<std::string> SplitTabs(const std::string &line) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, '\t')) parts.push_back(part);
  return parts;
}

std::string Joined(const std::vector<std::string> &specs) {
  if (specs.empty()) return "-";
  std::string out;
  for (const std::string &spec : specs) out += (out.empty() ? "" : " ") + spec;
  return out;
}

std::string Escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Dictionary(const char *comment, const std::vector<std::pair<std::string, std::string>> &entries) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " + std::string(comment) +
                    " Written by tools/string_table from its tables; do not edit. -->\n<Language>\n"
                    "  <Language.Resources>\n";
  for (const auto &[id, text] : entries)
    out += "    <String Key=\"" + id + "\">" + Escaped(text) + "</String>\n";
  return out + "  </Language.Resources>\n</Language>\n";
}

bool Emit(const std::string &path, const std::string &content, bool check) {
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream have;
    have << in.rdbuf();
    if (!in || have.str() != content) {
      std::cerr << path << " differs from its tables\n";
      return false;
    }
    return true;
  }
  std::ofstream out(path, std::ios::binary);
  out << content;
  return bool(out);
}

bool CheckText(const std::string &where, const std::string &text, const std::string &wanted) {
  std::optional<std::vector<std::string>> specs = FormatPlaceholders(text);
  if (!specs) {
    std::cerr << where << ": a placeholder other than %s, %d, %u\n";
    return false;
  }
  if (Joined(*specs) != wanted) {
    std::cerr << where << ": placeholders \"" << Joined(*specs) << "\", the table says \"" << wanted << "\"\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: string_table <table folder> <Language folder> [--check]\n";
    return 2;
  }
  std::string tables = argv[1], languages = argv[2];
  bool check = argc > 3 && std::string(argv[3]) == "--check";
  std::vector<Row> rows;
  std::ifstream source(tables + "/strings.txt");
  if (!source) {
    std::cerr << "cannot read " << tables << "/strings.txt\n";
    return 1;
  }
  bool ok = true;
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts = SplitTabs(line);
    if (parts.size() != 4 || (parts[1] != "app" && parts[1] != "res")) {
      std::cerr << "strings.txt:" << number << ": want id, app|res, placeholders, text\n";
      ok = false;
      continue;
    }
    rows.push_back({parts[0], parts[1], parts[2], parts[3]});
    ok &= CheckText("strings.txt:" + std::to_string(number), parts[3], parts[2]);
  }
  // The languages: English from the table, the others from their files.
  std::map<std::string, std::map<std::string, std::string>> texts;
  for (const Row &row : rows) texts["en"][row.id] = row.text;
  if (DIR *dir = opendir((tables + "/translations").c_str())) {
    while (dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() < 5 || name.substr(name.size() - 4) != ".txt") continue;
      std::string language = name.substr(0, name.size() - 4);
      std::ifstream in(tables + "/translations/" + name);
      for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> parts = SplitTabs(line);
        if (parts.size() != 2) {
          std::cerr << name << ":" << number << ": want id, text\n";
          ok = false;
          continue;
        }
        texts[language][parts[0]] = parts[1];
      }
    }
    closedir(dir);
  }
  for (const auto &[language, table] : texts) {
    std::vector<std::pair<std::string, std::string>> app, res;
    for (const Row &row : rows) {
      auto it = table.find(row.id);
      if (it == table.end()) {
        std::cerr << language << ": no text for " << row.id << "\n";
        ok = false;
        continue;
      }
      ok &= CheckText(language + ": " + row.id, it->second, row.placeholders);
      (row.file == "app" ? app : res).emplace_back(row.id, it->second);
    }
    for (const auto &[id, text] : table)
      if (texts["en"].find(id) == texts["en"].end()) {
        std::cerr << language << ": " << id << " is not in strings.txt\n";
        ok = false;
      }
    std::string folder = languages + "/" + language;
    ok &= Emit(folder + "/App_String.xml", Dictionary("Texts of menus, alerts and window titles.", app), check);
    ok &= Emit(folder + "/String-Resource.xml", Dictionary("Texts of the markup windows.", res), check);
    ok &= Emit(folder + "/Lang-Resource.xml", Dictionary("The language's dictionary.", {{"IDS_LANGUAGE", language}}),
               check);
  }
  return ok ? 0 : 1;
}
