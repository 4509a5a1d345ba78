// The Debian package as a user gets it: cpack builds it from this build
// folder, dpkg installs it into a fresh root that knows the packages of this
// machine, and the installed program runs on the test's X server, finding
// its help file and licence from where it was installed.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/child_process.h"
#include "app/temp_folder.h"

namespace {

using std::string;

// Runs a program (found in PATH) with its output in `log`; its exit status,
// or -1 when it could not start, died, or ran out of time.
int run(const std::vector<string> &words, const string &log, const std::map<string, string> &extra_env = {},
        double timeout_seconds = 300)
{
    return wait_child(spawn_child(words, child_environment(extra_env, {"BRACKLE_", "WENDLE"}), log, "", true),
                      timeout_seconds);
}

bool in_path(const string &program)
{
    const char *path = getenv("PATH");
    string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t colon = folders.find(':', start);
        string folder = folders.substr(start, colon == string::npos ? string::npos : colon - start);
        if (access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

// The package is built and installed once for every test of the program.
struct Package : ::testing::Test {
    static TempFolder *work;
    static string deb, root, skip_reason, failure;

    static void SetUpTestSuite()
    {
        for (const char *tool : {"dpkg", "dpkg-deb", "dpkg-shlibdeps"})
            if (!in_path(tool)) {
                skip_reason = string(tool) + " is missing (scripts/deps installs it)";
                return;
            }
        if (geteuid() != 0) {
            skip_reason = "installing a package with dpkg needs root";
            return;
        }
        work = new TempFolder;
        string log = *work / "cpack.log";
        if (run({BRACKLE_CPACK, "-G", "DEB", "-B", *work / "out", "--config", BRACKLE_BINARY_DIR "/CPackConfig.cmake"},
                log) != 0) {
            failure = "cpack failed:\n" + read_file(log);
            return;
        }
        DIR *dir = opendir((*work / "out").c_str());
        while (dir && !deb.size())
            if (dirent *entry = readdir(dir)) {
                string name = entry->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
                    deb = *work / "out/" + name;
            } else {
                break;
            }
        if (dir)
            closedir(dir);
        if (deb.empty()) {
            failure = "cpack made no .deb:\n" + read_file(log);
            return;
        }
        // A fresh root whose package list is this machine's: dpkg then checks
        // the computed dependencies against the libraries really installed.
        root = *work / "root";
        make_folder(root + "/var/lib/dpkg/info");
        make_folder(root + "/var/lib/dpkg/updates");
        write_file(root + "/var/lib/dpkg/status", read_file("/var/lib/dpkg/status"));
        log = *work / "dpkg.log";
        if (run({"dpkg", "--root=" + root, "--log=/dev/null", "--install", deb}, log) != 0)
            failure = "dpkg could not install the package:\n" + read_file(log);
    }
    static void TearDownTestSuite()
    {
        delete work;
        work = nullptr;
    }
    static void make_folder(const string &path)
    {
        for (size_t i = 1; i <= path.size(); i++)
            if (i == path.size() || path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0755);
    }

    void SetUp() override
    {
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
        ASSERT_EQ(failure, "");
    }

    string field(const string &name)
    {
        string log = *work / "field.txt";
        EXPECT_EQ(run({"dpkg-deb", "--field", deb, name}, log), 0);
        string value = read_file(log);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
};

TempFolder *Package::work;
string Package::deb, Package::root, Package::skip_reason, Package::failure;

TEST_F(Package, DependsOnTheDebianLibrariesTheProgramLinks)
{
    EXPECT_EQ(field("Package"), "brackle");
    EXPECT_EQ(field("Section"), "games");
    string depends = field("Depends");
    // Computed from the executable: each library it links names its
    // package, with the version its symbols need.
    for (const char *package : {"libc6 (>=", "libfltk1.3", "libssl3", "libpcre2-8-0", "libpcre2-posix3",
                                "libpng16-16", "zlib1g", "libstdc++6", "libspeechd2"})
        EXPECT_NE(depends.find(package), string::npos) << package << " missing in: " << depends;
    // The daemon reader mode speaks through: wanted, not needed to run.
    EXPECT_EQ(field("Recommends"), "speech-dispatcher");
    EXPECT_EQ(depends.find("speech-dispatcher"), string::npos) << depends;
    // And nothing else: every name is one of this machine's installed packages.
    for (size_t start = 0; start < depends.size();) {
        size_t comma = depends.find(',', start);
        string item = depends.substr(start, comma == string::npos ? string::npos : comma - start);
        size_t first = item.find_first_not_of(' ');
        string name = item.substr(first, item.find_first_of(" (", first) - first);
        EXPECT_EQ(run({"dpkg-query", "--show", name}, *work / "query.txt"), 0) << name << " is not installed";
        if (comma == string::npos)
            break;
        start = comma + 1;
    }
}

TEST_F(Package, InstallsEveryFileInItsConventionalPlace)
{
    const char *const files[] = {
        "usr/bin/brackle",
        "usr/share/brackle/wendle.help",
        "usr/share/brackle/COPYING",
        "usr/share/doc/brackle/copyright",
        "usr/share/applications/org.brackle.Brackle.desktop",
        "usr/share/metainfo/org.brackle.Brackle.metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/brackle.svg",
        "usr/share/icons/hicolor/48x48/apps/brackle.png",
        "usr/share/icons/hicolor/128x128/apps/brackle.png",
        "usr/share/icons/hicolor/256x256/apps/brackle.png",
        "usr/share/man/man1/brackle.1.gz",
    };
    for (const char *file : files)
        EXPECT_TRUE(path_exists(root + "/" + file)) << file;
    EXPECT_EQ(access((root + "/usr/bin/brackle").c_str(), X_OK), 0);
    EXPECT_FALSE(path_exists(root + "/usr/bin/wendle.help")) << "nothing but the program in bin/";
    EXPECT_EQ(read_file(root + "/usr/share/brackle/COPYING"), read_file(BRACKLE_SOURCE_DIR "/COPYING"));
}

TEST_F(Package, DesktopEntryMetainfoAndManualPageAreValid)
{
    struct {
        std::vector<string> check;
        const char *tool;
    } checks[] = {
        {{"desktop-file-validate", root + "/usr/share/applications/org.brackle.Brackle.desktop"},
         "desktop-file-validate"},
        {{"appstreamcli", "validate", "--no-net", root + "/usr/share/metainfo/org.brackle.Brackle.metainfo.xml"},
         "appstreamcli"},
    };
    for (auto &c : checks) {
        if (!in_path(c.tool)) {
            ADD_FAILURE() << c.tool << " is missing (scripts/deps installs it)";
            continue;
        }
        string log = *work / "validate.txt";
        EXPECT_EQ(run(c.check, log), 0) << read_file(log);
    }
    if (!in_path("man")) {
        ADD_FAILURE() << "man is missing (scripts/deps installs man-db)";
        return;
    }
    // Formatting the page reports every mistake in its markup.
    string log = *work / "man.txt";
    EXPECT_EQ(run({"man", "--warnings", "-E", "UTF-8", "-l", root + "/usr/share/man/man1/brackle.1.gz"}, log,
                  {{"MANWIDTH", "80"}, {"MAN_DISABLE_SECCOMP", "1"}}),
              0);
    string page = read_file(log);
    EXPECT_NE(page.find("BRACKLE_CONFIG"), string::npos);
    EXPECT_NE(page.find("SSL_CERT_FILE"), string::npos);
    EXPECT_EQ(page.find("warning"), string::npos) << page;
}

TEST_F(Package, InstalledProgramStartsAndFindsItsHelpFile)
{
    TempFolder config;
    // Not the build or source folder: a help file in the current folder
    // would hide one the program failed to find.
    ASSERT_EQ(chdir(config.path().c_str()), 0);
    string view = config / "view.txt";
    string log = config / "run.log";
    int status = run({root + "/usr/bin/brackle"}, log,
                     {{"BRACKLE_CONFIG", config.path()},
                      {"BRACKLE_SHOT", config / "shot.png"},
                      {"BRACKLE_SHOT_INPUT", "#help|#help copyright|@save " + view}},
                     60);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(status, 0) << read_file(log);
    string text = read_file(view);
    EXPECT_NE(text.find("Brackle connects you to a MUD"), string::npos) << text;
    EXPECT_NE(text.find("GNU GENERAL PUBLIC LICENSE"), string::npos) << "the licence beside the help file";
    EXPECT_EQ(text.find("#cannot open help file"), string::npos) << text;
    EXPECT_TRUE(path_exists(config / "shot.png")) << "the window was drawn";
}

}  // namespace
