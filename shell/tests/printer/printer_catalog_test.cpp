/*
 * Pins how an optional default name and a list of printer names become a sorted catalog. Two case
 * rules work side by side: full Unicode lower case decides the order, while ASCII-only comparison
 * decides duplicates and the default mark. The fixture captures the log, since building a catalog
 * also reports its total and warns about a default that was not listed.
 */
#include "printer/printer_catalog.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "printer/spooler.hpp"
#include "printer/unicode_lower.hpp"

namespace kestrova::printer {
namespace {

using Names = std::vector<std::string>;

Names names_of(const PrinterCatalog& catalog) {
    Names names;
    for (const auto& printer : catalog.printers) {
        names.push_back(printer.name);
    }
    return names;
}

TEST(LowerCase, FullDefaultForm) {
    EXPECT_EQ(unicode_lowercase("TERMICA 80"), "termica 80");
    EXPECT_EQ(unicode_lowercase("ÑANDÚ Ärger"), "ñandú ärger");
    EXPECT_EQ(unicode_lowercase("İ"), "i\u0307");  // two code points
    EXPECT_EQ(unicode_lowercase("ΟΔΟΣ"), "οδος");  // final sigma at the end of a word
    EXPECT_EQ(unicode_lowercase("ΣΑ"), "σα");
    EXPECT_EQ(unicode_lowercase("ΟΔΟΣ."), "οδος.");
    EXPECT_EQ(unicode_lowercase("Σ"), "σ");
    // A letter follows beyond the apostrophe, so this sigma is not final. In "ΟΔΟΣ." no letter
    // follows the full stop, so that one is.
    EXPECT_EQ(unicode_lowercase("ΑΣ'Α"), "ασ'α");  // an apostrophe is case-ignorable
    EXPECT_EQ(unicode_lowercase("ǅ Ω K"), "ǆ ω k");
}

class Catalog : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so line counts start from zero.
    test::LogCapture logs;
};

TEST_F(Catalog, SortedByLowerCaseFormDigitsAsText) {
    auto catalog =
        catalog_from_names(std::nullopt, {"mostrador", "Zona", "barra", "Caja 2", "Caja 10"});
    // By raw bytes "Zona" would come first. "Caja 10" precedes "Caja 2" because the character 1
    // sorts before 2.
    EXPECT_EQ(names_of(catalog), (Names{"barra", "Caja 10", "Caja 2", "mostrador", "Zona"}));
    EXPECT_FALSE(catalog.default_printer_name.has_value());
    EXPECT_EQ(logs.lines().back(),
              "INFO kestrova_desktop_lib::printer [Printer] Catalogo de impresoras listo. total=5 "
              "default='none'");
}

TEST_F(Catalog, AsciiCaseDuplicatesKeepOneNonAsciiCaseDoesNot) {
    auto catalog = catalog_from_names(std::nullopt, {"Oficina Laser", "oficina laser"});
    ASSERT_EQ(catalog.printers.size(), 1u);
    // Which of the two spellings survives is left open, so the check ignores case.
    EXPECT_TRUE(equal_ignoring_ascii_case(catalog.printers[0].name, "OFICINA LASER"));

    catalog = catalog_from_names(std::nullopt, {"Ñandu", "ñandu", "Otra"});
    EXPECT_EQ(catalog.printers.size(), 3u);
    // Their lower-case forms are equal, so they sit next to each other.
    EXPECT_EQ(catalog.printers[2].name == "Ñandu" || catalog.printers[2].name == "ñandu", true);
    EXPECT_EQ(catalog.printers[1].name == "Ñandu" || catalog.printers[1].name == "ñandu", true);
}

TEST_F(Catalog, DefaultMarkedIgnoringAsciiCaseAndKeptAsGiven) {
    auto catalog = catalog_from_names("TERMICA 80", {"Termica 80", "barra"});
    EXPECT_EQ(catalog.default_printer_name, std::optional<std::string>("TERMICA 80"));
    ASSERT_EQ(catalog.printers.size(), 2u);
    // "barra" sorts first, so the match is at index 1 and keeps its own spelling.
    EXPECT_EQ(catalog.printers[1].name, "Termica 80");
    EXPECT_TRUE(catalog.printers[1].is_default);
    EXPECT_FALSE(catalog.printers[0].is_default);
    EXPECT_EQ(logs.lines().size(), 1u);  // nothing added, so no warning
}

// The added printer counts in the total, and the warning comes before the summary line.
TEST_F(Catalog, MissingDefaultIsAddedWithAWarning) {
    auto catalog = catalog_from_names("Caja", {});
    ASSERT_EQ(catalog.printers.size(), 1u);
    EXPECT_EQ(catalog.printers[0].name, "Caja");
    EXPECT_TRUE(catalog.printers[0].is_default);
    EXPECT_EQ(logs.lines(),
              (Names{"WARN kestrova_desktop_lib::printer [Printer] La impresora predeterminada "
                     "'Caja' no vino en " +
                         spooler::enumeration_call_name() + ". Se agregara igualmente al catalogo.",
                     "INFO kestrova_desktop_lib::printer [Printer] Catalogo de impresoras listo. "
                     "total=1 default='Caja'"}));
}

TEST_F(Catalog, EqualIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(equal_ignoring_ascii_case("Caja 1", "cAJA 1"));
    EXPECT_FALSE(equal_ignoring_ascii_case("Ñ", "ñ"));
    EXPECT_FALSE(equal_ignoring_ascii_case("Caja", "Caja "));
}

}  // namespace
}  // namespace kestrova::printer
