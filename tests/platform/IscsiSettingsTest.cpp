// iSCSI portal addresses and the ports.json settings file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/IscsiSettings.h"

namespace {

// One case for ParsePortalUrl. It holds the input text, whether it is accepted, and the host and
// port expected when it is; refused rows leave host and port empty.
struct UrlRow {
  const char* text;
  bool ok;
  const char* host;
  uint16_t port;
};

// In these rows a portal without a port gets 3260, and an IPv6 host keeps its brackets and comes
// back in short form ([0:0::1] gives [::1]). A numeric host passes only as four decimal parts
// without leading zeros, each up to 255. A name passes with labels of digits as long as its last
// label is not all digits.
TEST(IscsiPortalUrl, AcceptsHostAndPortAndRefusesTheRest) {
  const UrlRow rows[] = {
      {"iscsi://127.0.0.1", true, "127.0.0.1", 3260},
      {"iscsi://127.0.0.1:3261", true, "127.0.0.1", 3261},
      {"iscsi://san-b.example:65535/", true, "san-b.example", 65535},
      {"iscsi://storage/", true, "storage", 3260},
      {"iscsi://", false, "", 0},
      {"iscsi:///", false, "", 0},
      {"http://127.0.0.1", false, "", 0},
      {"127.0.0.1:3260", false, "", 0},
      {"iscsi://127.0.0.1:", false, "", 0},
      {"iscsi://127.0.0.1:0", false, "", 0},
      {"iscsi://127.0.0.1:65536", false, "", 0},
      {"iscsi://127.0.0.1:32x", false, "", 0},
      {"iscsi://256.1.1.1", false, "", 0},
      {"iscsi://1.2.3", false, "", 0},
      {"iscsi://host//", false, "", 0},
      {"iscsi://host/iqn.2026-01.x:t1", false, "", 0},
      {"iscsi://-host", false, "", 0},
      {"iscsi://a..b", false, "", 0},
      {"iscsi://host;rm -rf /", false, "", 0},
      {"iscsi://user@host", false, "", 0},
      {"iscsi://[::1]:3260", true, "[::1]", 3260},
      {"iscsi://[0:0::1]", true, "[::1]", 3260},
      {"iscsi://[::1", false, "", 0},
      {"iscsi://[1.2.3.4]", false, "", 0},
      {"iscsi://::1", false, "", 0},
      // Numbers the resolver reads otherwise than a person does.
      {"iscsi://127.000.000.010:13260", false, "", 0},
      {"iscsi://010.000.000.005", false, "", 0},
      {"iscsi://0x7f.1", false, "", 0},
      {"iscsi://127.1", false, "", 0},
      {"iscsi://2130706433", false, "", 0},
      {"iscsi://1.2.3.4.5", false, "", 0},
      {"iscsi://example.123", false, "", 0},
      // Host names may hold labels of digits.
      {"iscsi://1234.example.com", true, "1234.example.com", 3260},
      {"iscsi://0x7f.example", true, "0x7f.example", 3260},
      {"iscsi://10.0.0.255:3261", true, "10.0.0.255", 3261},
  };
  for (const UrlRow& row : rows) {
    SCOPED_TRACE(row.text);
    platform::IscsiPortal portal;
    std::string error;
    // ASSERT stops the test at the first row whose verdict differs and prints the parser's error.
    ASSERT_EQ(platform::ParsePortalUrl(row.text, portal, error), row.ok) << error;
    if (row.ok) {
      EXPECT_EQ(portal.host, row.host);
      EXPECT_EQ(portal.port, row.port);
    } else {
      // A refused URL must appear in the error text so the message shows which input failed.
      EXPECT_NE(error.find(row.text), std::string::npos) << error;
    }
  }
}

TEST(IscsiPortalUrl, GivesTheLibraryAddressAndTheOperatorsForm) {
  platform::IscsiPortal portal;
  std::string error;
  ASSERT_TRUE(platform::ParsePortalUrl("iscsi://san/", portal, error));
  EXPECT_EQ(portal.Address(), "san:3260");
  EXPECT_EQ(portal.Url(), "iscsi://san:3260");
  // The same portal is parsed again; the new host and port replace the old ones, and the IPv6 host
  // is shortened to [::1].
  ASSERT_TRUE(platform::ParsePortalUrl("iscsi://[0::1]:3261", portal, error));
  EXPECT_EQ(portal.Address(), "[::1]:3261");
}

// A settings document and a piece of text its error must contain.
struct SettingsRow {
  const char* document;
  const char* errorPart;  // nullptr: accepted
};

// An inline chap secret is refused: chap takes a user together with a secretFile, and it must be
// an object. Paths in the error name the failing element by index, as in portals[1].
TEST(IscsiSettingsFile, NamesThePlaceOfEveryFault) {
  const SettingsRow rows[] = {
      {R"({})", nullptr},
      {R"({"portals": ["iscsi://a", "iscsi://b:3261"], "initiatorName": "iqn.2026-01.x:i"})",
       nullptr},
      {R"({"chap": {"user": "u", "secretFile": "/s"}})", nullptr},
      {R"([])", "not a JSON object"},
      {R"({"portals": )", "not a JSON object"},
      {R"({"portal": []})", "unknown key \"portal\""},
      {R"({"portals": "iscsi://a"})", "portals must be a list"},
      {R"({"portals": ["iscsi://a", 5]})", "portals[1] must be a text"},
      {R"({"portals": ["iscsi://a", "iscsi://b:99999"]})", "portals[1]: \"iscsi://b:99999\""},
      {R"({"initiatorName": ""})", "initiatorName"},
      {R"({"chap": {"user": "u"}})", "chap needs both"},
      {R"({"chap": {"user": "u", "secret": "plain"}})", "chap.secret:"},
      {R"({"chap": "u:p"})", "chap must be an object"},
  };
  for (const SettingsRow& row : rows) {
    SCOPED_TRACE(row.document);
    platform::IscsiSettings settings;
    std::string error;
    // The document is passed as text. The name ports.json only serves as the prefix of each error.
    const bool ok = platform::ParseIscsiSettings(row.document, "ports.json", settings, error);
    if (!row.errorPart) {
      EXPECT_TRUE(ok) << error;
      continue;
    }
    EXPECT_FALSE(ok);
    // rfind at position 0 checks that the error starts with the file name.
    EXPECT_EQ(error.rfind("ports.json: ", 0), 0u) << error;
    EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
    // A refused secret is never echoed.
    EXPECT_EQ(error.find("plain"), std::string::npos) << error;
  }
}

// Each test gets a folder named after the process id, and TearDown removes the folder with its
// contents.
class SecretFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vxo-iscsi-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Creates or truncates the file, then sets the exact mode with chmod so the process umask does
  // not decide the permission bits; returns the full path.
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(SecretFile, IsReadOnlyWhenOnlyItsOwnerMayReadIt) {
  const std::string secret = "s3cret-value";
  struct Row {
    mode_t mode;
    bool ok;
  } rows[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    // The same file is rewritten for each row. The trailing newline is dropped, so the read value
    // equals the secret.
    const std::string path = Write("secret", secret + "\n", row.mode);
    std::string read, error;
    EXPECT_EQ(platform::ReadChapSecret(path, read, error), row.ok) << error;
    // CheckSecretFile must give the same verdict as ReadChapSecret.
    EXPECT_EQ(platform::CheckSecretFile(path, error), row.ok);
    if (row.ok) {
      EXPECT_EQ(read, secret);
    } else {
      EXPECT_TRUE(read.empty());
      EXPECT_NE(error.find(path), std::string::npos) << error;
      // A refusal names the path but never contains the secret.
      EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
  }
  std::string read, error;
  // A folder, a file holding only a newline, and a symbolic link are all refused, the link even
  // though its target is a valid 0600 file.
  EXPECT_FALSE(platform::ReadChapSecret(dir_.string(), read, error)) << "a folder";
  EXPECT_FALSE(platform::ReadChapSecret(Write("empty", "\n", 0600), read, error));
  const std::string link = (dir_ / "link").string();
  std::filesystem::create_symlink(Write("target", secret, 0600), link);
  EXPECT_FALSE(platform::ReadChapSecret(link, read, error)) << "a symbolic link";
  // A NUL would shorten the secret the login sends.
  EXPECT_FALSE(platform::ReadChapSecret(Write("nul", std::string("abc\0def\n", 8), 0600), read,
                                        error));
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;
  EXPECT_TRUE(read.empty());
}

// A relative secretFile is resolved against the settings file's folder and stored as the full
// path.
TEST_F(SecretFile, SettingsFileTakesItFromItsOwnFolderAndChecksIt) {
  Write("chap.secret", "abc\n", 0644);
  const std::string path = Write(
      "ports.json", R"({"portals": ["iscsi://a"], "chap": {"user": "u", "secretFile": "chap.secret"}})",
      0644);
  platform::IscsiSettings settings;
  std::string error;
  // The secret file is still 0644, so loading fails and the error names its resolved path.
  EXPECT_FALSE(platform::LoadIscsiSettings(path, settings, error));
  EXPECT_NE(error.find((dir_ / "chap.secret").string()), std::string::npos) << error;
  ::chmod((dir_ / "chap.secret").c_str(), 0600);
  ASSERT_TRUE(platform::LoadIscsiSettings(path, settings, error)) << error;
  ASSERT_TRUE(settings.chap);
  EXPECT_EQ(settings.chap->secretFile, (dir_ / "chap.secret").string());
  ASSERT_EQ(settings.portals.size(), 1u);

  // A missing settings file is not an error. The load succeeds and clears the portals read earlier
  // into the same object.
  EXPECT_TRUE(platform::LoadIscsiSettings((dir_ / "missing.json").string(), settings, error));
  EXPECT_TRUE(settings.portals.empty());
}

// Whoever can write the settings file chooses the targets and the secret
// file: only a plain file of this user's, writable by nobody else, is read,
// and never waited on or read without end.
TEST_F(SecretFile, SettingsFileIsOpenedLikeTheSecret) {
  const std::string good = R"({"portals": ["iscsi://a"]})";
  const std::string path = (dir_ / "ports.json").string();
  // Expects a refusal whose error names the path and the given text, then removes ports.json so
  // the next case can create it again.
  const auto check = [&](const char* what, const char* errorPart) {
    SCOPED_TRACE(what);
    platform::IscsiSettings settings;
    std::string error;
    EXPECT_FALSE(platform::LoadIscsiSettings(path, settings, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(errorPart), std::string::npos) << error;
    std::filesystem::remove(path);
  };
  // Opening a FIFO for reading would wait for a writer, so the load must refuse it rather than
  // hang.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  check("a FIFO", "not a regular file");
  // A link to an endless file and a link to a valid file both fail at open, so the link itself is
  // what gets refused.
  std::filesystem::create_symlink("/dev/zero", path);
  check("a link to /dev/zero", "cannot be opened");
  std::filesystem::create_symlink(Write("real.json", good, 0644), path);
  check("a link to a good file", "cannot be opened");
  Write("ports.json", good, 0664);
  check("writable by the group", "writable by the group or others");
  Write("ports.json", good, 0646);
  check("writable by others", "writable by the group or others");
  // 64 KiB of padding on top of the document exceeds the size limit.
  Write("ports.json", good + std::string(64 * 1024, ' '), 0644);
  check("too large", "larger than 64 KiB");
  // A file can be given to another user id only as root, so this case runs only then.
  if (::geteuid() == 0) {  // only root can give a file away
    Write("ports.json", good, 0644);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    check("owned by someone else", "not owned by this user");
  }

  // About 1000 bytes of trailing spaces stay under the limit, and the document is accepted with
  // its one portal.
  Write("ports.json", good + std::string(1000, ' '), 0644);
  platform::IscsiSettings settings;
  std::string error;
  EXPECT_TRUE(platform::LoadIscsiSettings(path, settings, error)) << error;
  EXPECT_EQ(settings.portals.size(), 1u);
}

}  // namespace
