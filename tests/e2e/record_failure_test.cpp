// End-to-end tests of the coverage check: a record that breaks a rule of
// its section fails the case with that rule's message; the sections before
// it have written their lines, and nothing runs after it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "coverage_archive.hpp"
#include "expected_report.hpp"

namespace vennick::dat::e2e {
namespace {

// One row of the table below. The edit changes otherwise valid input, and the section and failure
// say where the run must stop and with what message.
struct RecordFailureCase {
  const char* name;
  // Changes the valid files in place, before the archive is built from them. It should break one
  // rule only, or a different rule may be reported first.
  Edit edit;
  Section section;  ///< the section that fails; the ones before it write their lines
  ReportedFailure failure;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecordFailureCase. With it a failing case is printed by its name.
void PrintTo(const RecordFailureCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own. Each record type instantiates it separately, so case names such as
// ParseFailure can recur under different prefixes.
class CoverageCheckRecordFailure : public ::testing::TestWithParam<RecordFailureCase> {};

// The failing section writes nothing, and nothing runs after it.
TEST_P(CoverageCheckRecordFailure, StopsAtTheFirstBrokenRule) {
  // Built afresh for each case, since the edit works in place and must not carry over into the
  // next one.
  ArchiveFiles files = valid_archive_files();
  GetParam().edit(files);
  // The expected lines are derived from the failing section, so a row doesn't list them. The
  // failure is compared along with them, which means that a missing line, an extra one or another
  // message fails the case.
  expect_run(run_on(build_archive(files)), {lines_before(GetParam().section), GetParam().failure});
}

// The start of the messages about single fields of the language data. The format pads the id to
// eight upper-case hex digits, giving "NameFilterTable 0x0E000020: ".
const std::string kNameFilterTableEquality = fmt::format("NameFilterTable 0x{:08X}: ", kNameFilterTableId);

// The texture count is tried at both ends: 0 from a cleared list, and 1024 from a list filled with
// one repeated id. The repeated id is one that the NonTextureId case also uses as its good first
// element, so the count is what gets reported. The parse failure has to end the data inside the
// field 'unknown', because the message names that field.
INSTANTIATE_TEST_SUITE_P(
    RenderTexture, CoverageCheckRecordFailure,
    ::testing::Values(
        RecordFailureCase{"ParseFailure", cut_file(kRenderTextureSample, 6), kRenderTexture,
                          plain("RenderTexture 0x15000001 parse failed: EndOfData { context: \"While parsing field "
                                "'unknown' in RenderTexture\" }")},
        RecordFailureCase{
            "SelfIdMismatch", edit_render_texture([](RenderTexture& r) { r.id = 0x15000002; }), kRenderTexture,
            equality(decimal(0x15000002), decimal(0x15000001), "RenderTexture self-id must match file id")},
        RecordFailureCase{"NoTextures", edit_render_texture([](RenderTexture& r) { r.textures.clear(); }),
                          kRenderTexture, plain("RenderTexture 0x15000001 texture ref count out of range: 0")},
        RecordFailureCase{"TexturesPastTheBound",
                          edit_render_texture([](RenderTexture& r) { r.textures.assign(1024, 0x06000010); }),
                          kRenderTexture, plain("RenderTexture 0x15000001 texture ref count out of range: 1024")},
        RecordFailureCase{"NonTextureId", edit_render_texture([](RenderTexture& r) {
                            // The bad id stands second, so a check that looked at the first
                            // element alone would miss it. The message must name 0x08000001, not
                            // the id before or after it.
                            r.textures = {0x06000010, 0x08000001, 0x04000001};
                          }),
                          kRenderTexture, plain("RenderTexture 0x15000001 references non-texture id 0x08000001")}),
    CaseName());

// The bound applies to the sum of all the filter lists, not to any single list. The two total
// cases therefore empty every list, or fill one until the sum reaches 100000.
INSTANTIATE_TEST_SUITE_P(
    QualityFilter, CoverageCheckRecordFailure,
    ::testing::Values(
        RecordFailureCase{"ParseFailure", cut_file(kQualityFilterSample, 10), kQualityFilter,
                          plain("QualityFilter 0x0E010002 parse failed: EndOfData")},
        RecordFailureCase{
            "SelfIdMismatch", edit_quality_filter([](QualityFilter& q) { q.id = 0x0E010003; }), kQualityFilter,
            equality(decimal(0x0E010003), decimal(0x0E010002), "QualityFilter self-id must match file id")},
        RecordFailureCase{"TotalZero", edit_quality_filter([](QualityFilter& q) {
                            // A fresh value empties every list at once, including any list added
                            // to the type later.
                            q = QualityFilter{};
                            // The assignment above replaced the id as well. Without this line the
                            // self-id rule could fail in place of the total.
                            q.id = kQualityFilterSample;
                          }),
                          kQualityFilter, plain("QualityFilter 0x0E010002 total filter entries out of range: 0")},
        RecordFailureCase{"TotalPastTheBound", edit_quality_filter([](QualityFilter& q) {
                            // assign replaces the list, so its earlier length doesn't count: 99988
                            // entries here and 12 elsewhere make exactly 100000. If the valid
                            // sample's other lists change in length, the 12 must change with them.
                            q.int_stat_filter.assign(100000 - 12, 1);  // 12 more in the other lists
                          }),
                          kQualityFilter, plain("QualityFilter 0x0E010002 total filter entries out of range: 100000")}),
    CaseName());

// These cases go from the table as a whole down to one pattern: no entries, entries that hold no
// patterns, then a pattern that is empty.
INSTANTIATE_TEST_SUITE_P(
    TabooTable, CoverageCheckRecordFailure,
    ::testing::Values(RecordFailureCase{"ParseFailure", cut_file(kTabooTableId, 5), kTabooTable,
                                        plain("TabooTable 0x0E00001E parse failed: EndOfData")},
                      RecordFailureCase{"SelfIdMismatch",
                                        edit_taboo_table([](TabooTable& table) { table.id = 0x0E00001F; }), kTabooTable,
                                        equality(decimal(0x0E00001F), decimal(kTabooTableId),
                                                 "TabooTable self-id must match file id")},
                      RecordFailureCase{"NoEntries", edit_taboo_table([](TabooTable& table) { table.entries.clear(); }),
                                        kTabooTable, plain("TabooTable 0x0E00001E has no entries")},
                      RecordFailureCase{"NoPatterns", edit_taboo_table([](TabooTable& table) {
                                          // The entries themselves stay, so the table isn't empty
                                          // and the rule about having no entries is passed. The
                                          // loop needs the reference, since clearing copies would
                                          // leave the table valid.
                                          for (auto& [key, entry] : table.entries) entry.banned_patterns.clear();
                                        }),
                                        kTabooTable, plain("TabooTable has at least one entry with patterns")},
                      // The entry with patterns is the only candidate for the sample.
                      RecordFailureCase{"EmptyPattern", edit_taboo_table([](TabooTable& table) {
                                          // Drops the valid entries, so that the two added below
                                          // are the whole table.
                                          table.entries.clear();
                                          // The empty pattern follows a good one, so the check has
                                          // to go through the whole list and not stop at "x".
                                          table.entries[1] = TabooTableEntry{0, 0, {"x", ""}};
                                          // An entry with no patterns at all, which is not the
                                          // same as one holding an empty pattern. The expected
                                          // message is about the latter, in entry 1.
                                          table.entries[2] = TabooTableEntry{0, 0, {}};
                                        }),
                                        kTabooTable, plain("TabooTable 0x0E00001E contains an empty banned pattern")}),
    CaseName());

// In the equality failures the value found comes first and the expected one second. The altered
// numbers lie on both sides of what is expected (3 for 2, 0 for 3, 40 for 4, 6 for 5), so a check
// for an upper or a lower bound alone would not pass these cases.
INSTANTIATE_TEST_SUITE_P(
    NameFilterTable, CoverageCheckRecordFailure,
    ::testing::Values(
        RecordFailureCase{"ParseFailure", cut_file(kNameFilterTableId, 5), kNameFilterTable,
                          plain("NameFilterTable 0x0E000020 parse failed: EndOfData")},
        RecordFailureCase{
            "SelfIdMismatch", edit_name_filter_table([](NameFilterTable& n) { n.id = 0x0E000021; }), kNameFilterTable,
            equality(decimal(0x0E000021), decimal(kNameFilterTableId), "NameFilterTable self-id must match file id")},
        RecordFailureCase{
            "TwoLanguages",
            edit_name_filter_table([](NameFilterTable& n) { n.language_data.emplace(2, n.language_data.at(1)); }),
            kNameFilterTable, equality("2", "1", "NameFilterTable 0x0E000020 expected exactly 1 language, got 2")},
        RecordFailureCase{"OnlyLanguageKey2", edit_name_filter_table([](NameFilterTable& n) {
                            // The copy is made before key 1 is erased, because at(1) needs the key
                            // to be there.
                            n.language_data.emplace(2, n.language_data.at(1));
                            // Leaves one language, under key 2. The count of exactly 1 is met, and
                            // only the rule about the key itself is broken.
                            n.language_data.erase(1);
                          }),
                          kNameFilterTable, plain("NameFilterTable: english language key (1) must be present")},
        RecordFailureCase{"MaximumSameCharacters",
                          edit_english([](NameFilterLanguageData& b) { b.maximum_same_characters_in_a_row = 3; }),
                          kNameFilterTable,
                          equality("3", "2", kNameFilterTableEquality + "MaximumSameCharactersInARow = 3, expected 2")},
        RecordFailureCase{
            "MaximumVowels", edit_english([](NameFilterLanguageData& b) { b.maximum_vowels_in_a_row = 0; }),
            kNameFilterTable, equality("0", "3", kNameFilterTableEquality + "MaximumVowelsInARow = 0, expected 3")},
        RecordFailureCase{
            "FirstCharactersVowel",
            edit_english([](NameFilterLanguageData& b) { b.first_n_characters_must_have_a_vowel = 40; }),
            kNameFilterTable,
            equality("40", "4", kNameFilterTableEquality + "FirstNCharactersMustHaveAVowel = 40, expected 4")},
        RecordFailureCase{
            "VowelSubstringLength",
            edit_english([](NameFilterLanguageData& b) { b.vowel_containing_substring_length = 6; }), kNameFilterTable,
            equality("6", "5", kNameFilterTableEquality + "VowelContainingSubstringLength = 6, expected 5")},
        RecordFailureCase{
            "ExtraCharacters", edit_english([](NameFilterLanguageData& b) { b.extra_allowed_characters = "-"; }),
            kNameFilterTable,
            equality("\"-\"", "\"\"", kNameFilterTableEquality + "ExtraAllowedCharacters = \"-\", expected empty")},
        RecordFailureCase{"GroupsReordered", edit_english([](NameFilterLanguageData& b) {
                            // The same three groups with the first two swapped. The case fails the
                            // section only if the comparison respects order; comparing them as
                            // sets would let it through.
                            b.compound_letter_groups = {"ch", "th", "ph"};
                          }),
                          kNameFilterTable,
                          equality("{ \"ch\", \"th\", \"ph\" }", "{ \"th\", \"ch\", \"ph\" }",
                                   kNameFilterTableEquality + "compound_letter_groups diverge from known retail")},
        RecordFailureCase{"GroupsLonger",
                          edit_english([](NameFilterLanguageData& b) { b.compound_letter_groups.push_back("sh"); }),
                          kNameFilterTable,
                          equality("{ \"th\", \"ch\", \"ph\", \"sh\" }", "{ \"th\", \"ch\", \"ph\" }",
                                   kNameFilterTableEquality + "compound_letter_groups diverge from known retail")}),
    CaseName());

// The two value cases need each other: 0 would pass a test for "at most 1", and 2 would pass a
// test for "not zero". Only a comparison with exactly 1 rejects both.
INSTANTIATE_TEST_SUITE_P(
    BadData, CoverageCheckRecordFailure,
    ::testing::Values(RecordFailureCase{"ParseFailure", cut_file(kBadDataId, 6), kBadData,
                                        plain("BadData 0x0E00001A parse failed: EndOfData")},
                      RecordFailureCase{
                          "SelfIdMismatch", edit_bad_data([](BadData& b) { b.id = 0x0E00001B; }), kBadData,
                          equality(decimal(0x0E00001B), decimal(kBadDataId), "BadData self-id must match file id")},
                      RecordFailureCase{"NoEntries", edit_bad_data([](BadData& b) { b.bad.clear(); }), kBadData,
                                        plain("BadData 0x0E00001A has no entries")},
                      RecordFailureCase{"ValueZero", edit_bad_data([](BadData& b) {
                                          // Key 5 keeps the valid value, so the fault is found
                                          // only if the check goes on to key 9.
                                          b.bad = {{5, 1}, {9, 0}};
                                        }),
                                        kBadData, plain("BadData 0x0E00001A has a value != 1 (expected bool flag)")},
                      RecordFailureCase{"ValueTwo", edit_bad_data([](BadData& b) {
                                          // As above, but with a value past 1, which a conversion
                                          // to bool would hide.
                                          b.bad = {{5, 1}, {9, 2}};
                                        }),
                                        kBadData, plain("BadData 0x0E00001A has a value != 1 (expected bool flag)")}),
    CaseName());

}  // namespace
}  // namespace vennick::dat::e2e
