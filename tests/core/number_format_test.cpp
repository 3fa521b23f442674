#include "core/number_format.h"

#include <gtest/gtest.h>

#include <clocale>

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
    EXPECT_EQ(german_number(0.125, 2), "0,12");
}

TEST(NumberFormat, IgnoresTheCLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale";
    EXPECT_EQ(format_fixed(1.5, 1), "1.5");
    EXPECT_EQ(parse_decimal("1.5"), 1.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberFormat, ShortestForm) {
    EXPECT_EQ(format_shortest(4.0), "4");
    EXPECT_EQ(format_shortest(4.1), "4.1");
    EXPECT_EQ(format_shortest(5.0 / 3.0), "1.66667");
}

TEST(NumberFormat, ParsesDecimalText) {
    EXPECT_EQ(parse_decimal(" 12.7 "), 12.7);
    EXPECT_EQ(parse_decimal("1.9e3"), 1900.0);
    EXPECT_EQ(parse_decimal("+5"), 5.0);
    EXPECT_EQ(parse_decimal("-.5"), -0.5);
    EXPECT_EQ(parse_decimal("90,6", true), 90.6);
    for (const char* bad : {"", "N/A", "1.2.3", "0x10", "inf", "nan", "12a", "1e999", ","}) {
        EXPECT_FALSE(parse_decimal(bad, true).has_value()) << bad;
    }
    EXPECT_FALSE(parse_decimal("90,6").has_value());
}

}  // namespace mq::core
