#pragma once

#include <memory>
#include <string>

#include "policy/FacetBase.h"

namespace zel::Facet {

// The facet named "product": the members of a host product, all beginning with "product_".
class Product : public Base {
 public:
  static constexpr const char* kName = "product";

  Product() = default;
  ~Product() override = default;

  std::string GetName() const override { return kName; }
  // A Facet::Product that owns a deep copy of this facet's object.
  std::unique_ptr<Base> Clone() const override;
};

}  // namespace zel::Facet
