// The earlier editions as the finder, its page and analytics name them, and
// their rows in the edition table.
#pragma once

#include <optional>
#include <string>

#include "removal/EditionTable.h"

namespace pdfproducts {

// The values are fixed; any other value names no edition.
enum class ProductID : int {
  Quorvel2012 = 0,
  Quorvel2013 = 1,
  Quorvel2014 = 2,
  Quorvel2015 = 3,
  Quorvel2015_6 = 4,
  Quorvel2016 = 5,
  Quorvel2017 = 6,
  Quorvel2018 = 7,
  Quorvel2019 = 8,
  Quorvel2020 = 9,
  Quorvel2021 = 10,
};

inline constexpr int kFirstProductId = 0;
inline constexpr int kLastProductId = 10;

// "Quorvel 2012" ... "Quorvel 2021" (both 2015 values "Quorvel 2015"), UTF-8;
// "Unknown" for another value.
std::string GetProductDisplayName(ProductID id);

}  // namespace pdfproducts

namespace RemovalTool {

// The edition table's row of a product id; none for a value outside 0 ... 10.
std::optional<EditionId> EditionOf(pdfproducts::ProductID id);

}  // namespace RemovalTool
