#include <utility>

#include "removal/ProductRemover.h"
#include "removal/Remover.h"

namespace RemovalTool {
namespace {

template <class Edition>
std::shared_ptr<remover::IProductRemover> Make(RemovalSettings settings) {
  return std::make_shared<Remover<Edition>>(std::move(settings));
}

}  // namespace

std::shared_ptr<remover::IProductRemover> CreateProductRemover(pdfproducts::ProductID id,
                                                               RemovalSettings settings) {
  using pdfproducts::ProductID;
  switch (id) {
    case ProductID::Quorvel2012:
      return Make<Quorvel2012>(std::move(settings));
    case ProductID::Quorvel2013:
      return Make<Quorvel2013>(std::move(settings));
    case ProductID::Quorvel2014:
      return Make<Quorvel2014>(std::move(settings));
    case ProductID::Quorvel2015:
      return Make<Quorvel2015>(std::move(settings));
    case ProductID::Quorvel2015_6:
      return Make<Quorvel2015_6>(std::move(settings));
    case ProductID::Quorvel2016:
      return Make<Quorvel2016>(std::move(settings));
    case ProductID::Quorvel2017:
      return Make<Quorvel2017>(std::move(settings));
    case ProductID::Quorvel2018:
      return Make<Quorvel2018>(std::move(settings));
    case ProductID::Quorvel2019:
      return Make<Quorvel2019>(std::move(settings));
    case ProductID::Quorvel2020:
      return Make<Quorvel2020>(std::move(settings));
    case ProductID::Quorvel2021:
      return Make<Quorvel2021>(std::move(settings));
  }
  return nullptr;
}

}  // namespace RemovalTool
