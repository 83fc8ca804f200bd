#include "app/psx_address_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/search_networks.h"

namespace corvanel {
namespace {

std::uint32_t ip(const char* text) { return *parse_ipv4_text(text); }

class CacheFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "corvanel_cache_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void plant(const std::string& folder, const std::string& text) {
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::ofstream(folder + "/" + PSX_ADDRESS_CACHE_FILE, std::ios::binary) << text;
  }

  std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    return names;
  }

  std::string root_;
};

TEST_F(CacheFile, AWrittenAddressIsReadBackAndTheFolderIsMadeWithNothingElseInIt) {
  const std::string folder = root_ + "/home/Library/Caches/Corvanel";
  const auto cache = make_file_address_cache(folder);
  EXPECT_EQ(cache->read().address, std::nullopt);
  EXPECT_EQ(cache->read().problem, "") << "no file yet is no problem";
  EXPECT_EQ(cache->write(ip("192.168.1.37")), "");
  EXPECT_EQ(cache->write(ip("192.168.1.52")), "");
  const CachedPsxAddress read = make_file_address_cache(folder)->read();
  EXPECT_EQ(read.address, ip("192.168.1.52"));
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{PSX_ADDRESS_CACHE_FILE});
  struct stat status {};
  ASSERT_EQ(::stat((folder + "/" + PSX_ADDRESS_CACHE_FILE).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(CacheFile, AFileThatCannotBeUsedIsIgnoredWithOneLine) {
  const std::string folder = root_ + "/cache";
  const std::string path = folder + "/" + PSX_ADDRESS_CACHE_FILE;
  struct Case {
    std::string text;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"", "Ignoring the cache file " + path + ": it is empty"},
      {"192.168.1.", "Ignoring the cache file " + path + ": it holds no private address"},
      {"8.8.8.8\n", "Ignoring the cache file " + path + ": it holds no private address"},
      {std::string(100, '1'), "Ignoring the cache file " + path + ": it holds no private address"},
      {"10.0.0.1\n" + std::string(100, ' '), "Ignoring the cache file " + path + ": it holds no private address"},
  };
  for (const Case& test : cases) {
    plant(folder, test.text);
    const CachedPsxAddress read = make_file_address_cache(folder)->read();
    EXPECT_EQ(read.address, std::nullopt) << test.text;
    EXPECT_EQ(read.problem, test.problem) << test.text;
  }
  std::system(("rm -f '" + path + "' && mkdir '" + path + "'").c_str());
  EXPECT_EQ(make_file_address_cache(folder)->read().problem,
            "Ignoring the cache file " + path + ": it is not a plain file");
}

TEST_F(CacheFile, AnUnwritableFolderIsToldAndLeavesNothingBehind) {
  // A plain file where a folder should be: root as the test runs may write anywhere else.
  const std::string blocked = root_ + "/file";
  std::ofstream(blocked) << "x";
  const auto cache = make_file_address_cache(blocked + "/corvanel");
  EXPECT_EQ(cache->write(ip("10.0.0.2")),
            "Cannot remember PSX's address in " + blocked + "/corvanel/" + PSX_ADDRESS_CACHE_FILE +
                ": Not a directory");
  EXPECT_EQ(make_file_address_cache(std::nullopt)->write(ip("10.0.0.2")),
            "Cannot remember PSX's address: no home folder (HOME is not set)");
  EXPECT_EQ(make_file_address_cache(std::nullopt)->read().problem, "");
  // The cache file's place taken by a folder: the rename fails and the temporary file goes.
  const std::string folder = root_ + "/taken";
  std::system(("mkdir -p '" + folder + "/" + PSX_ADDRESS_CACHE_FILE + "/inside'").c_str());
  EXPECT_NE(make_file_address_cache(folder)->write(ip("10.0.0.2")), "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{PSX_ADDRESS_CACHE_FILE});
}

}  // namespace
}  // namespace corvanel
