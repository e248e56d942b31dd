#include "policy/FacetProduct.h"

namespace zel::Facet {

std::unique_ptr<Base> Product::Clone() const {
  auto clone = std::make_unique<Product>();
  // The copy is taken from the object as it is now; the clone never views it.
  JsonValue copy = GetData();
  clone->SetData(&copy, true);
  return clone;
}

}  // namespace zel::Facet
