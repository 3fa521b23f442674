/*
 * Fixes how numbers turn into text and back, mostly with tables of input and expected result. Two
 * kinds of rounding meet here: whole numbers send an exact half to the even neighbour, while
 * decimals follow the binary value the double really holds. Elapsed times use both, depending on
 * whether they are shorter than a minute.
 */
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "core/duration_format.h"

namespace mq::core {

TEST(NumberFormat, RoundsHalvesToTheEvenNeighbour) {
    const std::pair<double, double> cases[] = {{0.5, 0.0},   {1.5, 2.0}, {2.5, 2.0}, {3.5, 4.0},
                                               {-2.5, -2.0}, {2.4, 2.0}, {2.6, 3.0}};
    for (const auto& [in, out] : cases) EXPECT_EQ(round_half_even(in), out) << in;
}

TEST(NumberFormat, GermanNotationHasCommaAndNoThousandsSeparator) {
    EXPECT_EQ(german_number(2.5, 1), "2,5");
    EXPECT_EQ(german_number(1234567.891, 2), "1234567,89");
    EXPECT_EQ(german_number(1.0, 2), "1,00");
    EXPECT_EQ(german_number(23.976023976, 3), "23,976");
    EXPECT_EQ(german_number(7.0, 0), "7");
    // Decimals round like printf: the binary value of 2.675 lies below the half.
    EXPECT_EQ(german_number(2.675, 2), "2,67");
    // 0.125 is exact in binary and so a true tie between 0,12 and 0,13; the even last digit wins.
    EXPECT_EQ(german_number(0.125, 2), "0,12");
}

TEST(NumberFormat, IgnoresTheCLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text behind the returned pointer.
    const std::string saved = old ? old : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
        << "German locale missing (scripts/install-deps generates it)";
    EXPECT_EQ(format_fixed(1.5, 1), "1.5");
    EXPECT_EQ(parse_decimal("1.5"), 1.5);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberFormat, ShortestForm) {
    EXPECT_EQ(format_shortest(4.0), "4");
    EXPECT_EQ(format_shortest(4.1), "4.1");
    // Six significant digits are the limit, and trailing zeros are dropped, as 4.0 shows above.
    EXPECT_EQ(format_shortest(5.0 / 3.0), "1.66667");
}

TEST(NumberFormat, ParsesDecimalText) {
    EXPECT_EQ(parse_decimal(" 12.7 "), 12.7);
    EXPECT_EQ(parse_decimal("1.9e3"), 1900.0);
    EXPECT_EQ(parse_decimal("+5"), 5.0);
    EXPECT_EQ(parse_decimal("-.5"), -0.5);
    EXPECT_EQ(parse_decimal("90,6", true), 90.6);
    // Tried with the comma allowed, so "," fails for having no digits and not for its sign.
    // "1e999" has a valid form but exceeds the range of a double.
    for (const char* bad : {"", "N/A", "1.2.3", "0x10", "inf", "nan", "12a", "1e999", ","}) {
        EXPECT_FALSE(parse_decimal(bad, true).has_value()) << bad;
    }
    EXPECT_FALSE(parse_decimal("90,6").has_value());
}

}  // namespace mq::core

namespace mq::core {

TEST(NumberFormat, ElapsedTimeRoundsWholeSecondsHalfToEven) {
    struct Case {
        double seconds;
        const char* language;
        const char* text;
    };
    const Case cases[] = {
        {12.34, "de", "12,3s"},
        {12.34, "en", "12.3s"},
        {0.05, "en", "0.1s"},  // decimals as printf rounds them (0.05 lies above the half)
        {59.94, "de", "59,9s"},
        {60.0, "en", "1m 0s"},
        {60.5, "en", "1m 0s"},  // a half goes to the even neighbour
        {61.5, "en", "1m 2s"},
        {62.5, "de", "1m 2s"},
        {119.5, "en", "2m 0s"},
        {125.0, "en", "2m 5s"},
        {3600.49, "en", "60m 0s"},
        {-3, "en", "0.0s"},
        {std::numeric_limits<double>::quiet_NaN(), "de", "0,0s"},
    };
    for (const Case& c : cases) {
        // From 60 seconds on, the total is rounded before it is split: 119.5 becomes 120 and reads
        // "2m 0s", never "1m 60s". Minutes do not carry into hours, so 3600.49 gives "60m 0s".
        // Negative and NaN input count as zero.
        EXPECT_EQ(_format_elapsed_human(c.seconds, c.language), c.text) << c.seconds;
    }
    // Infinity has no sensible split into minutes; the call just has to return a text that ends in
    // the unit.
    EXPECT_EQ(_format_elapsed_human(std::numeric_limits<double>::infinity(), "en").back(), 's');
}

}  // namespace mq::core
