#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "backend/base64.h"
#include "backend/json.h"
#include "backend/release.h"
#include "delivery/chunk_index.h"
#include "delivery/delta_list.h"
#include "platform/files.h"

namespace {

using namespace backend;
namespace fs = std::filesystem;

const std::string tool = TARNWICK_BINARY_DIR "/tools/tarnwick-publish";

struct Result {
    int status = -1;
    std::string out;  // stdout and stderr together
};

Result run(const std::string& command) {
    Result r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

struct Temp_Dir {
    std::string path;
    Temp_Dir() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-publish-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Temp_Dir() { fs::remove_all(path); }
    std::string operator/(std::string_view name) const { return platform::join_path(path, name); }
};

void put(const std::string& path, std::string_view bytes) {
    platform::make_dirs(fs::path(path).parent_path().string());
    ASSERT_TRUE(platform::write_file(path, bytes));
}

std::string slurp(const std::string& path) {
    std::string out;
    EXPECT_TRUE(platform::read_file(path, out)) << path;
    return out;
}

struct Publisher : ::testing::Test {
    Temp_Dir dir;
    std::string key = dir / "key.pem";
    std::string public_key;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(tool)) << "build the tarnwick-publish target first";
        Result r = run(tool + " keygen " + key);
        ASSERT_EQ(r.status, 0) << r.out;
        public_key = r.out.substr(0, r.out.find('\n'));
    }
    Result publish(const std::string& from, const std::string& channel = "stable", const std::string& version = "1.0") {
        return run(tool + " publish --key " + key + " --channel " + channel + " --version " + version + " --from " +
                   from + " --to " + (dir / "tree"));
    }
    std::string envelope(const std::string& channel = "stable") {
        return slurp(dir / ("tree/files/releases/" + channel + ".json"));
    }
};

TEST_F(Publisher, KeygenWritesAPrivateKeyOnceAndPrintsThePublicHalf) {
    EXPECT_EQ(public_key.size(), 44u);
    std::string raw;
    EXPECT_TRUE(base64_decode(public_key, raw));
    EXPECT_EQ(raw.size(), 32u);
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pem = slurp(key);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    // openssl reads it and derives the same public key.
    Result der = run("openssl pkey -in " + key + " -pubout -outform DER | base64 -w0 | tail -c 44");
    EXPECT_EQ(der.out, public_key);

    Result again = run(tool + " keygen " + key);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("not overwriting"), std::string::npos) << again.out;
    EXPECT_EQ(slurp(key), pem);
}

TEST_F(Publisher, PublishesASignedSortedManifestAndTheBlobs) {
    const std::string build = dir / "build";
    put(build + "/Tarnwick.exe", "game");
    put(build + "/data/b.pak", std::string(3 << 20, 'b'));
    put(build + "/data/a.pak", "");
    put(build + "/.hidden/x", "x");
    ASSERT_EQ(symlink("../Tarnwick.exe", (build + "/data/link").c_str()), 0);

    Result r = publish(build, "beta", "2.1.0");
    ASSERT_EQ(r.status, 0) << r.out;

    Release_Manifest m;
    ASSERT_EQ(open_release(envelope("beta"), m, public_key), Release_Error::None);
    EXPECT_EQ(m.channel, "beta");
    EXPECT_EQ(m.version, "2.1.0");
    EXPECT_TRUE(std::regex_match(m.published, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << m.published;
    std::vector<std::string> paths;
    for (const Release_File& f : m.files) {
        paths.push_back(f.path);
        const std::string content = slurp(platform::join_path(build, f.path));
        EXPECT_EQ(f.size, int64_t(content.size())) << f.path;
        EXPECT_EQ(f.sha256, sha256_hex(content)) << f.path;
        EXPECT_EQ(slurp(dir / ("tree/files/blobs/" + f.sha256)), content) << f.path;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{".hidden/x", "Tarnwick.exe", "data/a.pak", "data/b.pak"}));
    EXPECT_FALSE(fs::exists(dir / "tree/files/releases/beta.json.part"));

    // The envelope's kid names the key: the first 16 hex digits of its digest.
    json::Value root;
    ASSERT_TRUE(json::parse(envelope("beta"), root));
    std::string kid, raw;
    ASSERT_TRUE(json::get(root["kid"].value(), kid));
    ASSERT_TRUE(base64_decode(public_key, raw));
    EXPECT_EQ(kid, sha256_hex(raw).substr(0, 16));
}

TEST_F(Publisher, ChunksByDefaultWholeFilesOnRequestAndNoWholeFileTheLauncherCannotTake) {
    put(dir / "build/data/a.pak", std::string(300000, 'a'));
    const std::string tree = " --key " + key + " --channel stable --version 1.0 --from " + (dir / "build") + " --to ";
    struct Case {
        const char* what;
        std::string options;
        bool chunked;
    };
    for (const Case& c : {Case{"default", "", true}, Case{"--chunks 16", " --chunks 16", true},
                          Case{"--whole-files", " --whole-files", false}}) {
        Temp_Dir out;
        Result r = run(tool + " publish" + tree + out.path + c.options);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
        Release_Manifest m;
        ASSERT_EQ(open_release(slurp(out / "files/releases/stable.json"), m, public_key), Release_Error::None);
        ASSERT_EQ(m.files.size(), 1u);
        EXPECT_TRUE(fs::exists(out / ("files/blobs/" + m.files[0].sha256))) << c.what;   // up to 512 MiB, always
        EXPECT_EQ(!m.files[0].chunk_index.empty(), c.chunked) << c.what;
        EXPECT_EQ(fs::exists(out / ("files/indexes/" + m.files[0].chunk_index)), c.chunked) << c.what;
        EXPECT_EQ(fs::exists(out / "files/chunks"), c.chunked) << c.what;
    }

    // Over 512 MiB a whole file would be refused by every launcher: refused here, saying why.
    std::ofstream(dir / "build/data/huge.pak").close();
    fs::resize_file(dir / "build/data/huge.pak", (int64_t(600) << 20));
    Result r = run(tool + " publish" + tree + (dir / "tree") + " --whole-files");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("data/huge.pak: 600 MiB is over the 512 MiB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("without --whole-files"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(run(tool + " publish" + tree + (dir / "tree") + " --whole-files --chunks 16").status, 1);
}

TEST_F(Publisher, TheSignatureVerifiesWithTheOpensslCommandLine) {
    put(dir / "build/Tarnwick.exe", "game");
    ASSERT_EQ(publish(dir / "build").status, 0);
    json::Value root;
    ASSERT_TRUE(json::parse(envelope(), root));
    std::string manifest_b64, signature_b64, manifest, signature;
    ASSERT_TRUE(json::get(root["manifest"].value(), manifest_b64));
    ASSERT_TRUE(json::get(root["signature"].value(), signature_b64));
    ASSERT_TRUE(base64_decode(manifest_b64, manifest));
    ASSERT_TRUE(base64_decode(signature_b64, signature));
    put(dir / "manifest", manifest);
    put(dir / "sig", signature);
    ASSERT_EQ(run("openssl pkey -in " + key + " -pubout -out " + (dir / "pub.pem")).status, 0);
    Result verify = run("openssl pkeyutl -verify -rawin -pubin -inkey " + (dir / "pub.pem") + " -in " + (dir / "manifest") +
                     " -sigfile " + (dir / "sig"));
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("Signature Verified Successfully"), std::string::npos) << verify.out;
}

TEST_F(Publisher, RefusesTheWholeFolderForOneBadName) {
    for (const char* bad : {"data/a:b", "back\\slash", "tab\there", "install.json"}) {
        Temp_Dir build;
        put(build / "good.txt", "fine");
        put(build / bad, "bad");
        Result r = publish(build.path);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.out.find(bad), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "tree/files/releases/stable.json")) << bad;
    }
    Temp_Dir build;
    put(build / "Data/x", "1");
    put(build / "data/x", "2");
    Result r = publish(build.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("only in case"), std::string::npos) << r.out;
}

TEST_F(Publisher, RepublishingRepairsADamagedBlobAndKeepsGoodOnes) {
    put(dir / "build/a", "alpha");
    put(dir / "build/b", "bravo");
    ASSERT_EQ(publish(dir / "build").status, 0);
    const std::string blob_a = dir / ("tree/files/blobs/" + sha256_hex("alpha"));
    const std::string blob_b = dir / ("tree/files/blobs/" + sha256_hex("bravo"));
    put(blob_a, "alphX");  // same size, wrong content
    struct timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, blob_b.c_str(), old_time, 0), 0);

    Result r = publish(dir / "build", "stable", "1.1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(blob_a), "alpha");
    platform::File_Status st;
    ASSERT_TRUE(platform::file_status(blob_b, st));
    EXPECT_EQ(st.mtime_ns, 1000000000LL * 1000000000LL);  // left alone
    Release_Manifest m;
    ASSERT_EQ(open_release(envelope(), m, public_key), Release_Error::None);
    EXPECT_EQ(m.version, "1.1");
}

TEST_F(Publisher, RecordsProgramsAndLinksThatStayInsideAndSkipsTheOthers) {
    const std::string build = dir / "build";
    put(build + "/bin/helper", "#!/bin/sh\n");
    put(build + "/lib/libz.so.1", "z");
    ASSERT_EQ(chmod((build + "/bin/helper").c_str(), 0755), 0);
    ASSERT_EQ(symlink("libz.so.1", (build + "/lib/libz.so").c_str()), 0);
    ASSERT_EQ(symlink("lib", (build + "/lib64").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", (build + "/lib/abs").c_str()), 0);
    ASSERT_EQ(symlink("../../up", (build + "/lib/up").c_str()), 0);

    Result r = publish(build);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("skipping the symbolic link lib/abs: its target /etc/passwd leaves the folder"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("skipping the symbolic link lib/up"), std::string::npos) << r.out;
    Release_Manifest m;
    ASSERT_EQ(open_release(envelope(), m, public_key), Release_Error::None);
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_TRUE(m.files[0].exec);
    EXPECT_FALSE(m.files[1].exec);
    EXPECT_EQ(m.links, (std::vector<Release_Link>{{"lib/libz.so", "libz.so.1"}, {"lib64", "lib"}}));
}

TEST_F(Publisher, NumbersAChannelsReleasesUpwardAndSignsIndexSizesAndExpiry) {
    put(dir / "build/a", std::string(200000, 'a'));
    auto again = [&](const std::string& extra) {
        return run(tool + " publish --key " + key + " --channel stable --version 1 --from " + (dir / "build") +
                   " --to " + (dir / "tree") + extra);
    };
    auto published = [&] {
        Release_Manifest m;
        EXPECT_EQ(open_release(envelope(), m, public_key), Release_Error::None);
        return m;
    };
    const int64_t before = int64_t(std::time(nullptr));
    Result r = again(" --chunks 64");
    ASSERT_EQ(r.status, 0) << r.out;
    Release_Manifest first = published();
    EXPECT_GE(first.sequence, before);
    EXPECT_EQ(first.expires, 0);
    ASSERT_EQ(first.files.size(), 1u);
    EXPECT_EQ(uint64_t(first.files[0].chunk_index_size), fs::file_size(dir / ("tree/files/indexes/" + first.files[0].chunk_index)));

    // Within the same second too, the next number is higher.
    r = again(" --expires-days 30");
    ASSERT_EQ(r.status, 0) << r.out;
    Release_Manifest second = published();
    EXPECT_GT(second.sequence, first.sequence);
    EXPECT_NEAR(double(second.expires), double(std::time(nullptr) + 30 * 86400), 60.0);

    // A number not above the channel's is refused and the manifest stays.
    EXPECT_EQ(again(" --sequence " + std::to_string(second.sequence)).status, 1);
    EXPECT_EQ(published().sequence, second.sequence);
    ASSERT_EQ(again(" --sequence " + std::to_string(second.sequence + 1000)).status, 0);
    EXPECT_EQ(published().sequence, second.sequence + 1000);
}

TEST_F(Publisher, KeepsOnlyDeltasSmallerThanTheirChunksSoLaunchersTakeTheList) {
    // A rebuilt program: its first half changed a byte every 8 KiB (every chunk new, each close
    // to the old bytes), its second half new bytes no delta makes smaller.
    std::mt19937 rng(3);
    auto random_bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = char(rng() & 0xFF);
        return s;
    };
    const std::string v1 = random_bytes(1 << 20);
    std::string v2 = v1.substr(0, v1.size() / 2) + random_bytes(v1.size() / 2);
    for (size_t at = 100; at < v2.size() / 2; at += 8192) v2[at] ^= 0x5A;
    auto publish_version = [&](const std::string& content, const std::string& version) {
        put(dir / "build/game.bin", content);
        Result r = run(tool + " publish --key " + key + " --channel stable --version " + version + " --from " +
                       (dir / "build") + " --to " + (dir / "tree") + " --chunks 16");
        ASSERT_EQ(r.status, 0) << r.out;
    };
    publish_version(v1, "1");
    publish_version(v2, "2");
    Release_Manifest m;
    ASSERT_EQ(open_release(envelope(), m, public_key), Release_Error::None);
    ASSERT_EQ(m.files.size(), 1u);

    // The new index and the list as a launcher updating from v1 reads them.
    using namespace delivery;
    const Release_File& f = m.files[0];
    const std::string indexes = dir / "tree/files/indexes/";
    Index_Head head;
    Chunk_Index index;
    std::string why;
    ASSERT_TRUE(index_head_decode(slurp(indexes + f.chunk_index), uint64_t(f.size), head, why)) << why;
    for (const Index_Page& page : head.pages)
        ASSERT_TRUE(page_decode(slurp(indexes + hex(page.digest)), page.count, head.params.max_size, index.chunks));
    ASSERT_TRUE(index_finish(head, index, why)) << why;
    Delta_List list;
    const std::string name = sha256_hex(v1) + "-" + f.chunk_index;
    EXPECT_TRUE(delta_list_decode(slurp(dir / ("tree/files/deltas/" + name)), v1.size(), index, list, why)) << why;
    EXPECT_GT(list.deltas.size(), index.chunks.size() / 4);
}

TEST_F(Publisher, MakesDeltasAgainstTheChannelsLastReleasesAndKeepsOnlyThoseManifests) {
    // Four releases of one file, each with a byte changed every 8 KiB: every chunk new each time.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 2654435761u) >> 13);
    std::vector<std::string> digests;
    auto release = [&](const std::string& bases) {
        for (size_t at = digests.size() * 977; at < data.size(); at += 8192) data[at] ^= 0x5A;
        put(dir / "build/a", data);
        digests.push_back(sha256_hex(data));
        return run(tool + " publish --key " + key + " --channel stable --version 1 --from " + (dir / "build") +
                   " --to " + (dir / "tree") + " --chunks 16" + bases);
    };
    auto lists_against = [&](size_t n) {  // delta lists made against release n's file
        size_t found = 0;
        for (const auto& e : fs::directory_iterator(dir / "tree/files/deltas"))
            found += e.path().filename().string().starts_with(digests[n] + "-");
        return found;
    };
    const std::string history = dir / "tree/files/releases/history/stable";
    auto kept = [&] { return std::distance(fs::directory_iterator(history), fs::directory_iterator()); };
    for (int i = 0; i < 4; ++i) ASSERT_EQ(release("").status, 0);
    // Each release has deltas against the three before it: the first file has a list for each
    // of the three new indexes.
    EXPECT_EQ(lists_against(0), 3u);
    EXPECT_EQ(kept(), 3);
    Result r = release(" --bases 1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lists_against(3), 1u);
    EXPECT_EQ(lists_against(1), 2u);  // none for the fifth
    EXPECT_EQ(kept(), 1);
    r = release(" --bases 0");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lists_against(4), 0u);
    EXPECT_EQ(kept(), 0);
    for (const char* bad : {" --bases -1", " --bases 65", " --bases x"}) EXPECT_EQ(release(bad).status, 1) << bad;
}

TEST_F(Publisher, UsageAndInputErrorsExitWithOne) {
    put(dir / "build/a", "alpha");
    for (const std::string& args :
         {std::string(""), std::string("keygen"), std::string("publish --key " + key),
          "publish --key " + key + " --channel stable --version 1 --from " + (dir / "build"),
          "publish --key " + key + " --channel ../up --version 1 --from " + (dir / "build") + " --to " + (dir / "tree"),
          "publish --key " + (dir / "build/a") + " --channel stable --version 1 --from " + (dir / "build") + " --to " +
              (dir / "tree"),
          "publish --key " + key + " --channel stable --version 1 --from " + (dir / "nowhere") + " --to " +
              (dir / "tree")}) {
        Result r = run(tool + " " + args);
        EXPECT_EQ(r.status, 1) << args << "\n" << r.out;
        EXPECT_FALSE(r.out.empty()) << args;
    }
    EXPECT_FALSE(fs::exists(dir / "tree/files/releases"));
}

}  // namespace
