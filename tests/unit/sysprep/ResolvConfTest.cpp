// The resolver file as a plain file (the namespace tests cover a bind-mounted one): reading what it says, and
// replacing its name servers while its other lines stay.
#include "sysprep/ResolvConf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TempDir.h"

namespace {

std::string Read(const std::string& path) {
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    return content.str();
}

TEST(ResolvConf, ReadsServersAndTheDomainOrFirstSearchName) {
    TempDir folder;
    const std::string path = folder / "resolv.conf";
    std::ofstream(path) << "# made by hand\nsearch corp.example lab.example\nnameserver 10.0.0.53\n"
                           "nameserver 10.0.0.54 \noptions ndots:2\n";
    ResolverSettings settings = ReadResolverSettings(path);
    EXPECT_EQ(settings.NameServers, (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
    EXPECT_EQ(settings.Domain, "corp.example");
    std::ofstream(path, std::ios::app) << "domain branch.example\n";
    EXPECT_EQ(ReadResolverSettings(path).Domain, "branch.example");
    EXPECT_TRUE(ReadResolverSettings(folder / "missing").NameServers.empty());
}

TEST(ResolvConf, ReplacesOnlyTheNameServerLines) {
    TempDir folder;
    const std::string path = folder / "resolv.conf";
    std::ofstream(path) << "nameserver 10.0.0.53\nsearch corp.example\n  nameserver 10.0.0.54\noptions ndots:2\n";
    chmod(path.c_str(), 0600);
    WriteNameServers({"10.9.0.53", "10.9.0.54"}, path);
    EXPECT_EQ(Read(path), "search corp.example\noptions ndots:2\nnameserver 10.9.0.53\nnameserver 10.9.0.54\n");
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms(0644));  // readable by the resolver of every program
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);  // no temporary file left
}

}  // namespace
