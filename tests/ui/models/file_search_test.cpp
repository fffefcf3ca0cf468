// The search of the results: the pattern's normal form, the matching rule, and the walk over the
// tree in steps.
#include <gtest/gtest.h>

#include "tests/common/recovery_test_support.h"
#include "ui/models/file_search.h"

namespace korvane::ui {
namespace {

TEST(FileSearch, PatternsAreNormalisedAsTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.*", "."},     {"*.JPG", ".JPG"}, {"*.txt", ".txt"}, {"*.", "."},
      {"photo*", "photo*"}, {"a*.b", "a*.b"}, {"", ""},         {"**.*", "**.*"},
  };
  for (const auto& [typed, normal] : cases) {
    EXPECT_EQ(NormaliseFindPattern(QString::fromUtf8(typed)), QString::fromUtf8(normal)) << typed;
  }
}

TEST(FileSearch, NamesMatchByCaseAndWholeName) {
  struct Case {
    const char* pattern;
    bool caseSensitive;
    bool full;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {".", false, false, "a.txt", true},
      {".", false, false, "README", false},
      {".jpg", false, false, "PHOTO.JPG", true},
      {".jpg", false, false, "holiday.jpg.old", true},
      {".JPG", true, false, "PHOTO.JPG", true},
      {".JPG", true, false, "photo.jpg", false},
      {"readme.txt", false, true, "README.TXT", true},
      {"readme.txt", false, true, "README.TXT.BAK", false},
      {"readme.txt", true, true, "README.TXT", false},
      {"a much longer pattern", false, false, "short.txt", false},
      {"", false, false, "anything", false},
      // Beyond ASCII: Unicode case folding, bytes when case matters.
      {"ünï", false, false, "Ünïcødé ファイル.txt", true},
      {"ünï", true, false, "Ünïcødé ファイル.txt", false},
      {"ファイル", false, false, "Ünïcødé ファイル.txt", true},
      {"ФАЙЛ", false, false, "файл.txt", true},
      {"файл.txt", false, true, "ФАЙЛ.TXT", true},
      // An ASCII pattern still finds a letter that folds to ASCII (the Kelvin sign to k).
      {"k.txt", false, true, "\xE2\x84\xAA.txt", true},
  };
  for (const Case& c : cases) {
    const NameMatcher matcher(QString::fromUtf8(c.pattern), c.caseSensitive, c.full);
    EXPECT_EQ(matcher.Matches(c.name), c.matches) << c.pattern << " in " << c.name;
  }
}

class SearchTreeTest : public ::testing::Test {
 protected:
  // top: TOP.JPG
  //   a: a1.jpg, a2.txt
  //     deep: deep.jpg
  //   part (found partition, kind 10): own.jpg (not searched)
  //     inner: inner.JPG
  //   raw (kind 11): raw.jpg (not searched)
  //   z: z.jpg
  SearchTreeTest() {
    engine.AddFile(top, "TOP.JPG", 1);
    const ItemId a = engine.AddFolder(top, "a");
    engine.AddFile(a, "a1.jpg", 1);
    engine.AddFile(a, "a2.txt", 1);
    engine.AddFile(engine.AddFolder(a, "deep"), "deep.jpg", 1);
    const ItemId part = engine.AddFolder(top, "part");
    tree.Node(part)->item.kind = item_kind::kPartitionRoot;
    engine.AddFile(part, "own.jpg", 1);
    engine.AddFile(engine.AddFolder(part, "inner"), "inner.JPG", 1);
    const ItemId raw = engine.AddFolder(top, "raw");
    tree.Node(raw)->item.kind = item_kind::kRawRoot;
    engine.AddFile(raw, "raw.jpg", 1);
    engine.AddFile(engine.AddFolder(top, "z"), "z.jpg", 1);
  }
  static std::vector<std::string> Names(const std::vector<FoundItem>& hits) {
    std::vector<std::string> names;
    for (const FoundItem& hit : hits) names.push_back(hit.name);
    return names;
  }

  korvane::test::FakeRecoveryEngine engine;
  ResultTree& tree = engine.App().Results();
  ItemId top = engine.Top();
};

TEST_F(SearchTreeTest, HitsComeInTreeOrderAndSkipTheOwnFilesOfPartitionRoots) {
  SearchResultTree search(tree, top, NameMatcher(QStringLiteral(".jpg"), false, false));
  EXPECT_TRUE(search.Step(1000));
  const std::vector<std::string> expected{"TOP.JPG", "a1.jpg", "deep.jpg", "inner.JPG", "z.jpg"};
  EXPECT_EQ(Names(search.Hits()), expected);
  // Hits are copies of the records, names as stored, ready for the recovery of a list.
  EXPECT_EQ(search.Hits()[0].kind, item_kind::kFile);
  EXPECT_EQ(search.Hits()[0].item, top);

  // From the invisible root, which has no node of its own, everything below is still searched.
  SearchResultTree fromRoot(tree, tree.Root(), NameMatcher(QStringLiteral(".JPG"), true, false));
  EXPECT_TRUE(fromRoot.Step(1000));
  EXPECT_EQ(Names(fromRoot.Hits()), (std::vector<std::string>{"TOP.JPG", "inner.JPG"}));
}

TEST_F(SearchTreeTest, StepsOfAnySizeGiveTheSameHits) {
  for (const std::size_t budget : {1u, 2u, 3u, 7u}) {
    SearchResultTree search(tree, top, NameMatcher(QStringLiteral("."), false, false));
    int steps = 0;
    while (!search.Step(budget)) ASSERT_LT(++steps, 100) << "budget " << budget;
    EXPECT_GT(steps, 0);
    EXPECT_EQ(search.Hits().size(), 6u) << "budget " << budget;
    EXPECT_EQ(search.ItemsVisited(), tree.ItemCount() - 1);  // every item but the invisible root
  }
  // Nothing to find, and an empty pattern, end at once without hits.
  SearchResultTree none(tree, top, NameMatcher(QStringLiteral("a pattern longer than every name"), false, false));
  EXPECT_TRUE(none.Step(1000));
  EXPECT_TRUE(none.Hits().empty());
  SearchResultTree empty(tree, top, NameMatcher(QString(), false, false));
  EXPECT_TRUE(empty.Done());
}

TEST(FileSearchLarge, AHundredThousandFilesAreSearchedInBoundedSteps) {
  korvane::test::FakeRecoveryEngine engine;
  ResultTree& tree = engine.App().Results();
  // A deep chain of folders (no recursion may follow it) holding 100,000 files in all.
  ItemId folder = engine.Top();
  for (int depth = 0; depth < 1000; ++depth) {
    folder = engine.AddFolder(folder, "d" + std::to_string(depth));
    for (int i = 0; i < 100; ++i) engine.AddFile(folder, "file" + std::to_string(depth * 100 + i) + (i == 7 ? ".jpg" : ".txt"), 1);
  }
  SearchResultTree search(tree, engine.Top(), NameMatcher(QStringLiteral("*.JPG").mid(1), false, false));
  std::size_t steps = 0;
  while (!search.Step(4096)) ++steps;
  // Each step looks at no more than its budget: 101,001 units need at least 24 steps.
  EXPECT_GE(steps, 24u);
  EXPECT_EQ(search.Hits().size(), 1000u);
  EXPECT_EQ(search.Hits().back().name, "file99907.jpg");
}

}  // namespace
}  // namespace korvane::ui
