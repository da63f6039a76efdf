// Build tool: makes the photo database template from its schema file.
//
//   make_db_template <schema.sql> <output.db>
//
// The output is built beside its destination and renamed into place, so a failed run never leaves
// a half-made template.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <schema.sql> <output.db>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_db_template: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream schema;
  schema << in.rdbuf();

  std::string output = argv[2];
  std::string temp = output + ".tmp";
  std::remove(temp.c_str());
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "make_db_template: cannot create %s: %s\n", temp.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  char *error = nullptr;
  std::string script = "BEGIN;\n" + schema.str() + "\nCOMMIT;\n";
  int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "make_db_template: %s: %s\n", argv[1], error ? error : "failed");
    sqlite3_free(error);
    sqlite3_close(db);
    std::remove(temp.c_str());
    return 1;
  }
  if (sqlite3_close(db) != SQLITE_OK || std::rename(temp.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "make_db_template: cannot write %s\n", output.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
