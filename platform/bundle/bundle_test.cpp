// Tests of the application folder layer on a temporary application tree and temporary user folders.
#include "bundle.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one scope and restores the old value after it.
class ScopedEnv {
 public:
  // The old value is copied into old_ before the variable changes, because the pointer from getenv
  // may no longer be valid after setenv or unsetenv. A null value asks for the variable to be
  // unset, while "" sets it to an empty string; the tests use both.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores by what old_ holds: a variable that was set, even to "", gets its text back, and one
  // that was unset is unset again. Nested guards on one variable therefore have to end in reverse
  // order, which scopes ensure.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  // A copy would restore the same variable a second time, at a moment the scope does not show.
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  // No value means the variable was not set at all, which differs from an empty string.
  std::optional<std::string> old_;
};

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
  // When it fails, path_ stays empty; users of this class assert on that before they build paths
  // from it.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bundle_test.XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload is used because the throwing one could throw out of a destructor.
    // The empty check skips removal when no folder was made.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Creates the missing parent folders first, so tests can name deep paths directly. An existing
// file is truncated, which lets a test rewrite the same file with new text for each case.
void WriteFile(const std::string &path, const std::string &text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// An application tree with mixed-case names:
//   <tmp>/outside.txt                         a file beside the tree, for escape attempts
//   <tmp>/Lumetta/Contents/{bin,Frameworks,dylib,Resources}
//   Resources/Language/en/App_String.xml, Resources/Skin/Default/LE_MainFrame.xml
//   Resources/Skins -> Skin, Resources/broken.xml -> missing   (links of the tree itself)
//   Resources/DUP/ and Resources/Dup/                           (two spellings of one name)
//   Resources/SampleFolder/ with pictures, a text, a hidden file and a folder named like a picture
class BundleTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running with root_ at "/Lumetta" on the real
    // file system.
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_.path() + "/Lumetta";
    res_ = root_ + "/Contents/Resources";
    WriteFile(tmp_.path() + "/outside.txt");
    fs::create_directories(root_ + "/Contents/bin");
    WriteFile(root_ + "/Contents/Frameworks/libovantis_calyface.so");
    WriteFile(root_ + "/Contents/dylib/tervane.bundle");
    WriteFile(res_ + "/Language/en/App_String.xml");
    WriteFile(res_ + "/Skin/Default/LE_MainFrame.xml");
    // The target of a relative link counts from the folder that holds the link, so "Skin" means
    // Resources/Skin wherever the temporary tree lies.
    fs::create_directory_symlink("Skin", res_ + "/Skins");
    // The target is never created, so the entry is listed in the folder but following it fails.
    fs::create_symlink("missing.xml", res_ + "/broken.xml");
    // DUP and Dup stay two folders only on a case-sensitive file system. In byte order "DUP" comes
    // before "Dup", since 'U' is 0x55 and 'u' is 0x75.
    WriteFile(res_ + "/DUP/a.txt");
    WriteFile(res_ + "/Dup/a.txt");
    WriteFile(res_ + "/ZBProfileHelper.plist");
    WriteFile(res_ + "/LumettaPlus.db");
    WriteFile(res_ + "/Flash/mm.jpg");
    // Made without files, so that a folder look-up is shown not to depend on contents.
    fs::create_directories(res_ + "/featuremodel/Eyebrow");
    // The names cover the listing rules: mixed-case types, a pair that differs only in case, a
    // name with two dots, one with no dot and a hidden one.
    for (const char *name : {"b.JPG", "a.jpg", "C.jpg", "x.jpg", "X.jpg", "notes.txt", "a.jpg.txt",
                             "README", ".hidden.jpg"}) {
      WriteFile(res_ + "/SampleFolder/" + name);
    }
    // A folder whose name ends in .jpg must not appear among the pictures, so the type alone
    // cannot decide.
    fs::create_directories(res_ + "/SampleFolder/folder.jpg");
    // The folder is state of the whole process, not of this fixture, so TearDown has to clear it
    // or a later test would start with a deleted tree.
    bundle::SetAppDir(root_);
  }
  void TearDown() override { bundle::SetAppDir(""); }

  TempDir tmp_;
  std::string root_;
  std::string res_;
};

TEST_F(BundleTree, FoldersOfTheApplicationFolder) {
  EXPECT_EQ(bundle::AppDir(), root_);
  EXPECT_EQ(bundle::ContentsDir(), root_ + "/Contents");
  EXPECT_EQ(bundle::ResourcesDir(), res_);
  EXPECT_EQ(bundle::FrameworksDir(), root_ + "/Contents/Frameworks");
  EXPECT_EQ(bundle::PluginsDir(), root_ + "/Contents/dylib");
  EXPECT_TRUE(fs::is_regular_file(bundle::FrameworksDir() + "/libovantis_calyface.so"));
  // The services plug-in's path as the program's front end builds it from the folder.
  EXPECT_TRUE(fs::is_regular_file(bundle::AppDir() + "/Contents/dylib/tervane.bundle"));
}

// Checks that the stored folder has one spelling: a trailing slash, a doubled slash and a ".."
// step all give root_ back.
TEST_F(BundleTree, SetAppDirNormalisesAndClears) {
  bundle::SetAppDir(root_ + "/");
  EXPECT_EQ(bundle::AppDir(), root_);
  bundle::SetAppDir(root_ + "/Contents/..//");
  EXPECT_EQ(bundle::AppDir(), root_);

  fs::path cwd = fs::current_path();
  fs::current_path(tmp_.path());
  bundle::SetAppDir("Lumetta");
  // The current folder is put back before AppDir is asked. A relative path that was kept and made
  // absolute only on reading would then give a different folder and fail the check.
  fs::current_path(cwd);
  EXPECT_EQ(bundle::AppDir(), root_) << "relative folders are taken against the folder at the call";

  // With the variable unset, clearing the folder leaves no other source for it, so the result has
  // to be empty.
  ScopedEnv env("LUMETTA_APP_DIR", nullptr);
  bundle::SetAppDir("");
  EXPECT_EQ(bundle::AppDir(), "");
}

TEST_F(BundleTree, ResolvesEachComponentIgnoringCase) {
  struct Case {
    const char *relative;
    const char *expected;  // relative to the resources on disk; null: not found
  };
  // The expected names are those on disk, not those asked for: "language/EN/app_string.XML" must
  // come back as "Language/en/App_String.xml". A link keeps its own name, so "skins" gives "Skins"
  // and not "Skin".
  const Case cases[] = {
      {"Language/en/App_String.xml", "Language/en/App_String.xml"},
      {"language/EN/app_string.XML", "Language/en/App_String.xml"},
      {"LANGUAGE//en/./App_String.xml", "Language/en/App_String.xml"},
      {"Language/en/", "Language/en"},
      {"skin/default/le_mainframe.xml", "Skin/Default/LE_MainFrame.xml"},
      {"skins/Default/LE_MainFrame.xml", "Skins/Default/LE_MainFrame.xml"},  // through a link
      {"Dup", "Dup"},   // the exact spelling wins
      {"DUP", "DUP"},
      {"dup", "DUP"},   // no exact spelling: the first in byte order
      {"dUp/A.TXT", "DUP/a.txt"},
      {"", ""},
      {".", ""},
      {"Language/missing.xml", nullptr},
      {"Lang", nullptr},
      {"Language/en/App_String.xml/more", nullptr},  // a file is no folder
      {"broken.xml", nullptr},                       // a link to nothing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.relative);
    std::optional<std::string> path = bundle::ResolveResource(c.relative);
    if (!c.expected) {
      // The message after << is evaluated only when the check fails, that is when path holds a
      // value, so the dereference is valid there.
      EXPECT_FALSE(path.has_value()) << *path;
    } else {
      // An empty expected string stands for the resource folder itself, which comes back without a
      // trailing slash.
      std::string expected = *c.expected ? res_ + "/" + c.expected : res_;
      EXPECT_EQ(path.value_or("(none)"), expected);
    }
  }
}

TEST_F(BundleTree, RefusesPathsThatLeaveTheRoot) {
  // These are std::string and not const char * because one entry holds a NUL. Its length of 14 is
  // given by hand: "Language/en" is 11 characters, then the NUL, "/" and "x".
  const std::string escapes[] = {
      "..",
      "../../../outside.txt",
      "Language/../../../../outside.txt",
      "language/../Skin",  // stays inside, still refused: no ".." at all
      "Missing/../../x",   // refused before the missing folder is seen
      "/etc/passwd",
      res_ + "/Language",  // absolute even when inside
      std::string("Language/en\0/x", 14),  // a NUL would cut the path short
  };
  for (const std::string &relative : escapes) {
    SCOPED_TRACE(relative);
    EXPECT_FALSE(bundle::ResolveResource(relative).has_value());
    // The same paths go straight to the resolver too, so the refusal is shown to hold with an
    // explicit root and not just through the resource look-up.
    EXPECT_FALSE(bundle::ResolveCaseInsensitive(res_, relative).has_value());
    // An empty type filters nothing out, so an empty list here cannot be the result of a type that
    // did not match.
    EXPECT_TRUE(bundle::ResourcePathsByType("", relative).empty());
  }
  EXPECT_FALSE(bundle::ResourcePath("..", "").has_value());
  // The type is joined to the name after a dot, so it can carry path steps as well. Read as text,
  // the four ".." lead from the plist entry to outside.txt beside the tree, a file that does
  // exist.
  EXPECT_FALSE(
      bundle::ResourcePath("ZBProfileHelper", "plist/../../../../outside.txt").has_value());
  EXPECT_FALSE(bundle::ResourceFolderPath("../..").has_value());
}

TEST_F(BundleTree, ResolveNeedsAnExistingRoot) {
  // An empty root is what ResourcesDir gives without an application folder. It must find nothing
  // rather than stand for "/" or the current folder.
  EXPECT_FALSE(bundle::ResolveCaseInsensitive("", "Language").has_value());
  // An empty relative path has no component to look up, so this and the next check show that the
  // root itself must exist and be a folder.
  EXPECT_FALSE(bundle::ResolveCaseInsensitive(res_ + "/nothing", "").has_value());
  EXPECT_FALSE(bundle::ResolveCaseInsensitive(res_ + "/ZBProfileHelper.plist", "").has_value());
  // The root's trailing slash must not turn into a double slash in the result.
  EXPECT_EQ(bundle::ResolveCaseInsensitive(root_ + "/", "contents/resources").value_or(""), res_);
}

TEST_F(BundleTree, ResourceByNameAndType) {
  struct Case {
    const char *name;
    const char *type;
    const char *expected;  // relative to the resources; null: none
  };
  // Name and type are matched as one entry name, so the split does not matter:
  // "ZBProfileHelper.plist" with no type finds the same file. Without its type the bare
  // "ZBProfileHelper" finds nothing, and an empty name finds nothing even though "" resolves to
  // the root elsewhere.
  const Case cases[] = {
      {"ZBProfileHelper", "plist", "ZBProfileHelper.plist"},
      {"zbprofilehelper", ".PLIST", "ZBProfileHelper.plist"},
      {"LumettaPlus", "db", "LumettaPlus.db"},
      {"featuremodel", "", "featuremodel"},  // folders too, with no type
      {"FeatureModel", "", "featuremodel"},
      {"ZBProfileHelper.plist", "", "ZBProfileHelper.plist"},
      {"Flash/mm", "jpg", "Flash/mm.jpg"},
      {"ZBProfileHelper", "xml", nullptr},
      {"ZBProfileHelper", "", nullptr},
      {"", "plist", nullptr},
      {"", "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.type);
    std::optional<std::string> path = bundle::ResourcePath(c.name, c.type);
    if (!c.expected) {
      EXPECT_FALSE(path.has_value()) << *path;
    } else {
      EXPECT_EQ(path.value_or("(none)"), res_ + "/" + c.expected);
    }
  }
}

TEST_F(BundleTree, ResourceFolderByName) {
  EXPECT_EQ(bundle::ResourceFolderPath("SampleFolder").value_or(""), res_ + "/SampleFolder");
  EXPECT_EQ(bundle::ResourceFolderPath("flash").value_or(""), res_ + "/Flash");
  // A relative path of several components is accepted as the name, and each component ignores
  // case.
  EXPECT_EQ(bundle::ResourceFolderPath("featuremodel/eyebrow").value_or(""),
            res_ + "/featuremodel/Eyebrow");
  EXPECT_FALSE(bundle::ResourceFolderPath("ZBProfileHelper.plist").has_value());  // a file
  EXPECT_FALSE(bundle::ResourceFolderPath("NoSuchFolder").has_value());
  // ResolveResource takes "" as the resources themselves, but a folder look-up needs a name.
  EXPECT_FALSE(bundle::ResourceFolderPath("").has_value());
}

TEST_F(BundleTree, ResourcesOfATypeInAFolder) {
  // Strips dir from each path so the lists below stay readable, and checks on the way that the
  // path really starts with dir as it is spelled on disk. EXPECT is needed here, since a fatal
  // ASSERT cannot be used in a function that returns a value.
  auto names = [](const std::vector<std::string> &paths, const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &p : paths) {
      EXPECT_EQ(p.substr(0, dir.size() + 1), dir + "/");
      out.push_back(p.substr(dir.size() + 1));
    }
    return out;
  };
  const std::string samples = res_ + "/SampleFolder";
  using Names = std::vector<std::string>;
  // By name ignoring case, bytes breaking ties ("X.jpg" before "x.jpg"); hidden files and folders
  // left out whatever their names.
  const Names pictures = {"a.jpg", "b.JPG", "C.jpg", "X.jpg", "x.jpg"};
  // The three calls differ only in the leading dot, the case of type and folder, and a trailing
  // slash; the list must be the same.
  EXPECT_EQ(names(bundle::ResourcePathsByType(".jpg", "SampleFolder"), samples), pictures);
  EXPECT_EQ(names(bundle::ResourcePathsByType("jpg", "samplefolder"), samples), pictures);
  EXPECT_EQ(names(bundle::ResourcePathsByType("JPG", "SAMPLEFOLDER/"), samples), pictures);
  // Only the text after the last dot counts, so "a.jpg.txt" is a text and is missing from the
  // pictures above.
  EXPECT_EQ(names(bundle::ResourcePathsByType(".txt", "SampleFolder"), samples),
            (Names{"a.jpg.txt", "notes.txt"}));
  // README has no dot and is listed only because the type is empty. "a.jpg" comes before
  // "a.jpg.txt" as the shorter of two names that start alike.
  EXPECT_EQ(
      names(bundle::ResourcePathsByType("", "SampleFolder"), samples),
      (Names{"a.jpg", "a.jpg.txt", "b.JPG", "C.jpg", "notes.txt", "README", "X.jpg", "x.jpg"}));
  EXPECT_EQ(names(bundle::ResourcePathsByType("plist", ""), res_),
            (Names{"ZBProfileHelper.plist"}));
  // The folder is reached through the link, and the paths keep the link's name.
  EXPECT_EQ(names(bundle::ResourcePathsByType("xml", "Skins/default"), res_ + "/Skins/Default"),
            (Names{"LE_MainFrame.xml"}));
  EXPECT_TRUE(bundle::ResourcePathsByType("png", "SampleFolder").empty());
  EXPECT_TRUE(bundle::ResourcePathsByType("jpg", "NoSuchFolder").empty());
  EXPECT_TRUE(bundle::ResourcePathsByType("", "ZBProfileHelper.plist").empty());  // a file
}

TEST(Bundle, WithoutAnApplicationFolderNothingIsFound) {
  // Unset for the whole test, so a value from the developer's shell cannot supply a folder.
  ScopedEnv env("LUMETTA_APP_DIR", nullptr);
  bundle::SetAppDir("");
  // The test program does not lie in <root>/Contents/bin.
  EXPECT_EQ(bundle::AppDir(), "");
  EXPECT_EQ(bundle::ContentsDir(), "");
  EXPECT_EQ(bundle::ResourcesDir(), "");
  EXPECT_EQ(bundle::FrameworksDir(), "");
  EXPECT_EQ(bundle::PluginsDir(), "");
  // With an application folder "" gives the resources themselves, so this shows that the missing
  // folder is noticed before the path is looked at.
  EXPECT_FALSE(bundle::ResolveResource("").has_value());
  EXPECT_FALSE(bundle::ResourcePath("ZBProfileHelper", "plist").has_value());
  EXPECT_FALSE(bundle::ResourceFolderPath("SampleFolder").has_value());
  EXPECT_TRUE(bundle::ResourcePathsByType("jpg", "").empty());
}

TEST(Bundle, AppDirFromTheEnvironment) {
  bundle::SetAppDir("");
  {
    // The test creates no such folder: the value is taken by its form, an absolute path, with the
    // trailing slash removed.
    ScopedEnv env("LUMETTA_APP_DIR", "/opt/Lumetta/");
    EXPECT_EQ(bundle::AppDir(), "/opt/Lumetta");
    EXPECT_EQ(bundle::FrameworksDir(), "/opt/Lumetta/Contents/Frameworks");
    bundle::SetAppDir("/srv/Other");
    EXPECT_EQ(bundle::AppDir(), "/srv/Other") << "the folder set in code comes first";
    // Has to be cleared again, since the folder set in code would otherwise hide the environment
    // in the loop below.
    bundle::SetAppDir("");
  }
  for (const char *ignored : {"", "relative/Lumetta"}) {
    ScopedEnv env("LUMETTA_APP_DIR", ignored);
    EXPECT_EQ(bundle::AppDir(), "") << '"' << ignored << '"';
  }
}

TEST(Bundle, ExecutablePathIsThisTestProgram) {
  std::string exe = bundle::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  // The name is that of the build's test program, so renaming the target means changing it here
  // and in the copy made by the next test.
  EXPECT_EQ(fs::path(exe).filename(), "bundle_tests");
  struct stat mine, found;
  ASSERT_EQ(stat("/proc/self/exe", &mine), 0);
  ASSERT_EQ(stat(exe.c_str(), &found), 0);
  // Device and inode number together identify a file, so this proves the path names the running
  // program and not just a file with the same name.
  EXPECT_EQ(found.st_dev, mine.st_dev);
  EXPECT_EQ(found.st_ino, mine.st_ino);
  // Links in the build folder are resolved first, because the path behind /proc/self/exe has them
  // resolved already.
  std::string build = fs::canonical(LUMETTA_BUILD_DIR).string();
  // The added "/" keeps a neighbour such as "build2" from passing as lying inside "build".
  EXPECT_EQ(exe.compare(0, build.size() + 1, build + "/"), 0) << exe << " not in " << build;
}

// Runs a copy of this program placed in a temporary tree; the copy checks AppDir() in the test
// below and exits with its result.
TEST(Bundle, AppDirFromTheProgramsOwnFolder) {
  // Set only in the child process below. The copy does its check and returns here; without this
  // branch it would go on to copy and start itself again.
  if (const char *expected = std::getenv("BUNDLE_TEST_EXPECTED_APP_DIR")) {
    EXPECT_EQ(bundle::AppDir(), expected);
    return;
  }
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  struct Case {
    std::string bin;       // folder the copy runs from
    std::string expected;  // its AppDir()
  };
  const std::string env = "/from/the/environment";
  // The environment value is the same in the three cases, so an expected value other than env
  // means that the program's own place decided.
  const Case cases[] = {
      {tmp.path() + "/Lumetta/Contents/bin", tmp.path() + "/Lumetta"},  // the environment ignored
      {tmp.path() + "/Plain/bin", env},                                 // no application folder
      {tmp.path() + "/Lumetta/contents/bin", env},  // the layout's names are exact
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bin);
    fs::create_directories(c.bin);
    const std::string copy = c.bin + "/bundle_tests";
    // Copies the program's contents. A symbolic link would not do, because /proc/self/exe of the
    // child would then lead back to the original place.
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set after fork, so both variables change in the child only and the parent needs no
      // restoring.
      setenv("BUNDLE_TEST_EXPECTED_APP_DIR", c.expected.c_str(), 1);
      setenv("LUMETTA_APP_DIR", env.c_str(), 1);
      // The filter limits the child to this one test and repeats its full name, so the two have to
      // be renamed together.
      execl(copy.c_str(), copy.c_str(), "--gtest_filter=Bundle.AppDirFromTheProgramsOwnFolder",
            static_cast<char *>(nullptr));
      // Reached only when execl fails. _exit leaves without running the parent's exit handlers or
      // flushing its copied buffers, and 127 makes the parent's check fail.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child's exit status is its test result: 0 when its check held. Death by a signal counts
    // as failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// The build lays out its own application folder, and the engine library lies in it.
TEST(Bundle, TheBuildsApplicationFolder) {
  // This is the macro given by the build, not the environment variable of the same name.
  bundle::SetAppDir(LUMETTA_APP_DIR);
  EXPECT_TRUE(fs::is_directory(bundle::ContentsDir() + "/bin"));
  EXPECT_TRUE(fs::is_directory(bundle::ResourcesDir()));
  EXPECT_TRUE(fs::is_directory(bundle::PluginsDir()));
  EXPECT_TRUE(fs::is_regular_file(bundle::FrameworksDir() + "/libovantis_calyface.so"))
      << bundle::FrameworksDir();
  bundle::SetAppDir("");
}

class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    home_ = tmp_.path() + "/home";
    fs::create_directories(home_);
  }

  TempDir tmp_;
  std::string home_;
  // The three guards unset their variables before SetUp runs, so the user's own folders do not
  // affect the tests. They also restore the old values afterwards, which is why the tests can call
  // setenv directly.
  ScopedEnv home_env_{"HOME", nullptr};
  ScopedEnv data_env_{"XDG_DATA_HOME", nullptr};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(UserFolders, HomeFromTheEnvironmentOrThePasswordDatabase) {
  setenv("HOME", (home_ + "/").c_str(), 1);
  EXPECT_EQ(bundle::HomeDir(), home_);
  const passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  for (const char *ignored : {"", "relative/home"}) {
    // An empty and a relative HOME are both treated like an unset one, so the password database
    // answers in each case.
    setenv("HOME", ignored, 1);
    EXPECT_EQ(bundle::HomeDir(), pw->pw_dir) << '"' << ignored << '"';
  }
  unsetenv("HOME");
  EXPECT_EQ(bundle::HomeDir(), pw->pw_dir);
}

TEST_F(UserFolders, DataHomeFollowsXdgDataHome) {
  setenv("HOME", home_.c_str(), 1);
  const std::string fallback = home_ + "/.local/share";
  struct Case {
    const char *value;  // null: unset
    std::string expected;
  };
  // Only an absolute path is taken, and its trailing slashes go. "./data" is listed because it
  // holds a slash and is still relative.
  const Case cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"relative/data", fallback},
      {"./data", fallback},
      {"/srv/data", "/srv/data"},
      {"/srv/data//", "/srv/data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Ends with each round, so one case's value does not reach the next.
    ScopedEnv env("XDG_DATA_HOME", c.value);
    EXPECT_EQ(bundle::DataHomeDir(), c.expected);
    EXPECT_EQ(bundle::SupportDir(), c.expected + "/Ovantis/Ovantis Lumetta+");
  }
}

TEST_F(UserFolders, SupportFolderIsCreatedOnRequest) {
  setenv("HOME", home_.c_str(), 1);
  const std::string data = tmp_.path() + "/data/deeper";  // its parents are missing too
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::string support = data + "/Ovantis/Ovantis Lumetta+";
  EXPECT_EQ(bundle::SupportDir(), support);
  EXPECT_FALSE(fs::exists(support)) << "asking for the path creates nothing";

  EXPECT_EQ(bundle::EnsureSupportDir().value_or(""), support);
  ASSERT_TRUE(fs::is_directory(support));
  struct stat st;
  ASSERT_EQ(stat(support.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner has full access and
  // others have none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file shows that the second call keeps the folder as it is instead of making it anew.
  WriteFile(support + "/kept.txt");
  EXPECT_EQ(bundle::EnsureSupportDir().value_or(""), support) << "an existing folder is fine";
  EXPECT_TRUE(fs::exists(support + "/kept.txt"));

  // A file where a folder should be.
  WriteFile(tmp_.path() + "/blocked");
  // The data folder itself is now a plain file, so the folders below it cannot be made.
  setenv("XDG_DATA_HOME", (tmp_.path() + "/blocked").c_str(), 1);
  // Cleared first, so that an ENOTDIR left by an earlier call cannot make the check pass.
  errno = 0;
  EXPECT_FALSE(bundle::EnsureSupportDir().has_value());
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(UserFolders, MakeDirs) {
  // The doubled and the trailing slash are there on purpose: empty components must not count as
  // folders to create.
  const std::string deep = tmp_.path() + "/a//b/c/";
  EXPECT_TRUE(bundle::MakeDirs(deep));
  EXPECT_TRUE(fs::is_directory(tmp_.path() + "/a/b/c"));
  EXPECT_TRUE(bundle::MakeDirs(deep));
  WriteFile(tmp_.path() + "/a/file");
  errno = 0;
  EXPECT_FALSE(bundle::MakeDirs(tmp_.path() + "/a/file/sub"));
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  // The path exists but is a file. The error has to be ENOTDIR, although mkdir itself reports
  // EEXIST for an existing name.
  EXPECT_FALSE(bundle::MakeDirs(tmp_.path() + "/a/file"));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(bundle::MakeDirs(""));
  // The root has no component to create and is a folder already, so it counts as success.
  EXPECT_TRUE(bundle::MakeDirs("/"));
}

TEST_F(UserFolders, PicturesFromUserDirs) {
  setenv("HOME", home_.c_str(), 1);
  const std::string dirs_file = home_ + "/.config/user-dirs.dirs";
  EXPECT_EQ(bundle::PicturesDir(), home_ + "/Pictures") << "no user-dirs.dirs";

  struct Case {
    const char *label;
    std::string text;
    std::string expected;
  };
  const std::string fallback = home_ + "/Pictures";
  // A line counts only if it is well formed, and the last such line wins: a later "relative"
  // leaves the earlier One in force. In the escapes case the file holds \" and \\, which become a
  // plain quote and a single backslash.
  const Case cases[] = {
      {"home relative",
       "# written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
       home_ + "/Bilder"},
      {"absolute", "XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos"},
      {"spaces", "  XDG_PICTURES_DIR = \"$HOME/My Photos\"\n", home_ + "/My Photos"},
      {"escapes", "XDG_PICTURES_DIR=\"$HOME/a \\\"b\\\" \\\\c\"\n", home_ + "/a \"b\" \\c"},
      {"home itself", "XDG_PICTURES_DIR=\"$HOME/\"\n", home_},
      {"last wins", "XDG_PICTURES_DIR=\"$HOME/One\"\nXDG_PICTURES_DIR=\"$HOME/Two\"\n",
       home_ + "/Two"},
      {"bad line kept out", "XDG_PICTURES_DIR=\"$HOME/One\"\nXDG_PICTURES_DIR=\"relative\"\n",
       home_ + "/One"},
      {"relative", "XDG_PICTURES_DIR=\"Pictures2\"\n", fallback},
      {"other variable", "XDG_PICTURES_DIRS=\"$HOME/No\"\nXDG_PICTURES=\"$HOME/No\"\n", fallback},
      {"not $HOME", "XDG_PICTURES_DIR=\"$HOMEX/No\"\n", fallback},
      {"unquoted", "XDG_PICTURES_DIR=$HOME/No\n", fallback},
      {"unterminated", "XDG_PICTURES_DIR=\"$HOME/No\n", fallback},
      {"commented", "# XDG_PICTURES_DIR=\"$HOME/No\"\n", fallback},
      {"empty file", "", fallback},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Replaces the previous case's text, and PicturesDir must see the new text at once, so a
    // result kept from an earlier call would fail here.
    WriteFile(dirs_file, c.text);
    EXPECT_EQ(bundle::PicturesDir(), c.expected);
  }

  // XDG_CONFIG_HOME moves the file; a relative value is ignored.
  const std::string config = tmp_.path() + "/config";
  WriteFile(config + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"/elsewhere\"\n");
  // The two files name different folders, so the result tells which one was read.
  WriteFile(dirs_file, "XDG_PICTURES_DIR=\"$HOME/Default\"\n");
  {
    ScopedEnv env("XDG_CONFIG_HOME", config.c_str());
    EXPECT_EQ(bundle::PicturesDir(), "/elsewhere");
  }
  {
    // The folder "config" does exist under tmp_, but a relative value is not used, so the file
    // under ~/.config is read.
    ScopedEnv env("XDG_CONFIG_HOME", "config");
    EXPECT_EQ(bundle::PicturesDir(), home_ + "/Default");
  }
}

}  // namespace
