/*
 * Translates product ids into rows of the edition table and into the names shown to the user;
 * GetProductDisplayName goes through EditionOf, so both accept the same ids.
 */
#include "removal/ProductId.h"

#include <winsim/text.h>

namespace pdfproducts {

std::string GetProductDisplayName(ProductID id) {
  const auto edition = RemovalTool::EditionOf(id);
  return edition ? winsim::ToUtf8(RemovalTool::Edition(*edition).productName) : "Unknown";
}

}  // namespace pdfproducts

namespace RemovalTool {
namespace {

// Indexed by product id.
constexpr EditionId kEditions[] = {EditionId::Q2012,   EditionId::Q2013, EditionId::Q2014, EditionId::Q2015,
                                   EditionId::Q2015_6, EditionId::Q2016, EditionId::Q2017, EditionId::Q2018,
                                   EditionId::Q2019,   EditionId::Q2020, EditionId::Q2021};

}  // namespace

std::optional<EditionId> EditionOf(pdfproducts::ProductID id) {
  const int value = static_cast<int>(id);
  // Keeps the index inside the table, whose order must follow the ProductID values: 4 gives
  // Q2015_6.
  if (value < pdfproducts::kFirstProductId || value > pdfproducts::kLastProductId) return std::nullopt;
  return kEditions[value];
}

}  // namespace RemovalTool
