// The MD5 computed while a package is written, and the record that lets a later run resume
// its part files.
#include "download/streaming_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/resume_record.h"
#include "tests/support/temp_home.h"
#include "utils/md5.h"

namespace {

// The same seed gives the same bytes on every run, so a failure reproduces; each char keeps the
// low 8 bits of a mt19937 draw.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Reference digest from a single Update call, with no ring or piecewise feeding involved.
std::string Md5Of(const std::string& bytes) {
    Utils::Md5Stream md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.Hex();
}

TEST(StreamingDigest, EqualsTheDigestOfTheBytesHoweverTheyArrive) {
    // Pieces that straddle the ring's end and a stream several rings long, so the writer waits
    // for the hasher and wraps around.
    const std::string bytes = RandomBytes(3 * StreamingDigest::kRingBytes + 12345, 7);
    const std::string expected = Md5Of(bytes);
    StreamingDigest digest;
    // 4099 and 1000003 do not divide the ring size, so pieces straddle its end; the last size
    // feeds the whole stream in one call. One digest object is reused for every split, which works
    // because Finish starts a new stream.
    for (std::size_t piece : {std::size_t{4099}, std::size_t{16384}, std::size_t{1000003}, bytes.size()}) {
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            digest.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(digest.Bytes(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(digest.Finish(), expected) << "pieces of " << piece;
        // Finish resets the byte count to 0 along with the stream.
        EXPECT_EQ(digest.Bytes(), 0);
    }
    // Nothing was added after the last Finish, so this is the digest of an empty stream.
    EXPECT_EQ(digest.Finish(), "d41d8cd98f00b204e9800998ecf8427e");  // a new stream is empty
}

TEST(StreamingDigest, ResumingFromAFileTakesItsBytesOnceAndRestartsWhenTheyDiffer) {
    const auto dir = testsupport::MakeTempDir("digest");
    const std::string bytes = RandomBytes(1 << 20, 3);
    const auto part = dir / "package.part";
    // The part file holds the first 300000 of 1048576 bytes; the other 748576 are added after the
    // resume.
    const std::size_t onDisk = 300000;
    testsupport::WriteFile(part, bytes.substr(0, onDisk));

    struct Case {
        const char* name;
        std::string streamedBytes;  // what the stream was given before the resume   // what those bytes were
    };
    const std::vector<Case> cases = {
        {"a new run: nothing streamed yet", ""},
        {"a retry: the stream holds what was written", bytes.substr(0, onDisk)},
        {"the file is shorter than what was streamed (a lost write)", bytes.substr(0, onDisk + 5000)},
    };
    // In every case MatchFile must leave the stream holding exactly the file's first onDisk bytes.
    // An empty stream takes them once. A stream already holding them does not count them twice. A
    // stream holding 305000 bytes, more than the file, starts over from the file. The final digest
    // of the whole string proves each case.
    for (const Case& c : cases) {
        StreamingDigest digest;
        digest.Add(c.streamedBytes.data(), c.streamedBytes.size());
        ASSERT_TRUE(digest.MatchFile(part.string(), onDisk)) << c.name;
        digest.Add(bytes.data() + onDisk, bytes.size() - onDisk);
        EXPECT_EQ(digest.Finish(), Md5Of(bytes)) << c.name;
    }

    StreamingDigest digest;
    // Asking for 300001 bytes of a 300000-byte file fails, and Finish then yields "" rather than a
    // digest.
    EXPECT_FALSE(digest.MatchFile(part.string(), onDisk + 1));  // the file holds fewer bytes
    EXPECT_EQ(digest.Finish(), "");
    // AddFile on a path that does not exist fails the same way.
    EXPECT_FALSE(digest.AddFile((dir / "missing").string(), 10));
    EXPECT_EQ(digest.Finish(), "");
    // A part file that is not there yet holds nothing to resume: the stream just starts empty.
    digest.Add("xyz", 3);
    // Matching zero bytes of a missing file succeeds and drops the "xyz" added before it. The
    // expected digest is the same one the next test expects after Restart and "abc".
    EXPECT_TRUE(digest.MatchFile((dir / "missing").string(), 0));
    digest.Add("abc", 3);
    EXPECT_EQ(digest.Finish(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(StreamingDigest, RestartAndDestructionDropWhatIsQueued) {
    // Twice kRingBytes, more than one ring holds.
    const std::string bytes = RandomBytes(2 * StreamingDigest::kRingBytes, 5);
    StreamingDigest digest;
    digest.Add(bytes.data(), bytes.size());
    // Restart discards everything added before it; only the "abc" added afterwards is hashed.
    digest.Restart();
    digest.Add("abc", 3);
    EXPECT_EQ(digest.Finish(), "900150983cd24fb0d6963f7d28e17f72");
    {
        // Destroyed while the bytes added to it may not yet be hashed.
        StreamingDigest dropped;
        dropped.Add(bytes.data(), bytes.size());
    }  // must not wait for the hash of what is queued, nor crash
}

TEST(ResumeRecord, ReadsBackWhatWasSavedAndNothingMalformed) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    // Accepted records have an md5 line with 32 lowercase hex characters, optionally followed by
    // one non-empty validator line. Every line must end in a newline. A value must not contain a
    // carriage return. There may be no repeated or unknown key and no record without the md5 line.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"md5 " + md5 + "\nvalidator \"5f3a-100000\"\n", true},
        {"md5 " + md5 + "\nvalidator Tue, 01 Dec 2026 10:00:00 GMT\n", true},
        {"md5 " + md5 + "\n", true},
        {"", false},
        {"md5 " + md5, false},                              // cut short
        {"md5 0123456789ABCDEF0123456789ABCDEF\n", false},  // not the lowercase form of the address
        {"md5 0123456789abcdef\n", false},
        {"md5 " + md5 + "\nvalidator \n", false},
        {"md5 " + md5 + "\nvalidator a\rInjected: 1\n", false},  // would split the request header
        {"md5 " + md5 + "\nmd5 " + md5 + "\n", false},
        {"md5 " + md5 + "\nsize 5\n", false},
        {"validator \"x\"\n", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(ParseResumeRecord(text).has_value(), valid) << text;

    const auto dir = testsupport::MakeTempDir("record");
    // The destination sits in a directory whose name is non-ASCII and contains a space; the record
    // path is the destination plus ".resume".
    const std::string path = ResumeRecordPath((dir / "安装 目录" / "__Package_Scrivex.exe").string());
    std::filesystem::create_directories(dir / "安装 目录");
    // Nothing has been saved yet, so loading yields an empty result.
    EXPECT_FALSE(LoadResumeRecord(path));
    ASSERT_TRUE(SaveResumeRecord(path, {md5, "\"etag\""}));
    const auto loaded = LoadResumeRecord(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->md5, md5);
    EXPECT_EQ(loaded->validator, "\"etag\"");
    // A record whose md5 is not well-formed is not written, and the earlier record still loads.
    EXPECT_FALSE(SaveResumeRecord(path, {"not an md5", ""}));  // refused, the old record stays
    EXPECT_TRUE(LoadResumeRecord(path));
    DeleteResumeRecord(path);
    EXPECT_FALSE(LoadResumeRecord(path));
}

TEST(KeptParts, NamesEveryDownloaderKeepsBesideItsDestination) {
    const std::string destination = "/home/u/安装 目录/__Package_Scrivex.exe";
    EXPECT_EQ(StreamPartPath(destination), destination + ".part");
    EXPECT_EQ(RangePartPath(destination, 0), destination + "_0");
    EXPECT_EQ(RangePartPath(destination, 1), destination + "_1");
    EXPECT_EQ(ResumeRecordPath(destination), destination + ".resume");
}

// The resume rule for both layouts: which files stay once the package's MD5 is known, and the
// validator the resumed parts are sent with.
TEST(KeptParts, ResumedOnlyWhenTheRecordNamesThePackage) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const std::string other = "fedcba9876543210fedcba9876543210";
    struct Case {
        const char* name;
        std::string record;  // empty: no record file
        std::string packageMd5;
        KeptPartsOutcome outcome;
        std::string validator;
    };
    const std::string same = "md5 " + md5 + "\nvalidator \"v1\"\n";
    // kResumed needs a record that parses and names exactly the package's MD5, case included. A
    // missing or malformed record gives kNoRecord. Any other package MD5, an empty one included,
    // gives kOtherPackage. The validator is returned only on kResumed.
    const Case cases[] = {
        {"same package", same, md5, KeptPartsOutcome::kResumed, "\"v1\""},
        {"same package, no validator", "md5 " + md5 + "\n", md5, KeptPartsOutcome::kResumed, ""},
        {"no record", "", md5, KeptPartsOutcome::kNoRecord, ""},
        {"malformed record", "md5 12\n", md5, KeptPartsOutcome::kNoRecord, ""},
        {"another package", same, other, KeptPartsOutcome::kOtherPackage, ""},
        {"package without an md5", same, "", KeptPartsOutcome::kOtherPackage, ""},
        {"upper-case md5", same, "0123456789ABCDEF0123456789ABCDEF", KeptPartsOutcome::kOtherPackage, ""},
    };
    const auto dir = testsupport::MakeTempDir("kept-parts");
    const std::string destination = (dir / "__Package_Scrivex.exe").string();
    const std::string record = ResumeRecordPath(destination);
    // The part names of both layouts: the single-stream layout owns the first, the range layout
    // the other two.
    const std::vector<std::string> all = {StreamPartPath(destination), RangePartPath(destination, 0),
                                          RangePartPath(destination, 1)};
    for (const PartLayout layout : {PartLayout::kSingleStream, PartLayout::kRanges}) {
        const std::vector<std::string> mine = layout == PartLayout::kSingleStream
                                                  ? std::vector<std::string>{all[0]}
                                                  : std::vector<std::string>{all[1], all[2]};
        for (const Case& c : cases) {
            const std::string label =
                std::string(c.name) + (layout == PartLayout::kRanges ? " (ranges)" : "");
            // Each case starts with all three parts present and the record file replaced.
            for (const std::string& path : all) testsupport::WriteFile(path, "bytes");
            std::filesystem::remove(record);
            if (!c.record.empty()) testsupport::WriteFile(record, c.record);
            // Before the package is known, any well-formed record keeps the parts.
            DropUntiedParts(destination, layout);
            // DropUntiedParts keeps this layout's parts only when a well-formed record exists,
            // whatever package it names.
            const bool tied = LoadResumeRecord(record).has_value();
            for (const std::string& path : mine) EXPECT_EQ(std::filesystem::exists(path), tied) << label;
            if (!tied) {
                // Dropped parts are recreated so that SettleKeptParts has parts to decide on in
                // every case.
                for (const std::string& path : mine) testsupport::WriteFile(path, "bytes");
            }

            const KeptParts kept = SettleKeptParts(destination, layout, c.packageMd5);
            EXPECT_EQ(kept.outcome, c.outcome) << label;
            EXPECT_EQ(kept.validator, c.validator) << label;
            const bool resumed = c.outcome == KeptPartsOutcome::kResumed;
            // After settling, this layout's parts and the record survive only on kResumed;
            // otherwise both are deleted.
            for (const std::string& path : mine) EXPECT_EQ(std::filesystem::exists(path), resumed) << label;
            EXPECT_EQ(std::filesystem::exists(record), resumed) << label;
            // The other layout's files are not this downloader's to delete.
            for (const std::string& path : all) {
                if (std::find(mine.begin(), mine.end(), path) == mine.end()) {
                    EXPECT_TRUE(std::filesystem::exists(path)) << label << " " << path;
                }
            }
        }
    }

    for (const std::string& path : all) testsupport::WriteFile(path, "bytes");
    testsupport::WriteFile(record, same);
    testsupport::WriteFile(destination, "the package");
    // DeleteKeptDownload removes the parts of both layouts and the record, but not the finished
    // destination file.
    DeleteKeptDownload(destination);
    for (const std::string& path : all) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(std::filesystem::exists(destination));  // only what is kept for a later run goes
}

}  // namespace
