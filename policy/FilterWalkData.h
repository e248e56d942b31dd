#pragma once

#include <string>

#include "foundation/JsonValue.h"
#include "policy/ExpressionToken.h"

namespace zel {

class OperatorManager;
class PatternComparer;

// What the white-list walk and its conditions use of one product's white lists, always under
// the data's lock. The data (FacetFilterData) implements it and hands itself to the walk it
// runs, so the walk never includes the data above it.
class FilterWalkData {
 public:
  // The pattern test of the rules and of "==" for a caller that holds the lock.
  virtual bool CompareLocked(const std::string& pattern, const std::string& text) = 0;
  // CompareLocked for the expression engine.
  virtual PatternComparer* GetLockedComparer() = 0;
  virtual const JsonValue& GetWhitelists() const = 0;
  virtual int GetCurrentIndex() const = 0;
  virtual void SetCurrentIndex(int index) = 0;
  virtual const std::string& GetFacetPrefix() const = 0;
  virtual void SetFacetPrefix(const std::string& prefix) = 0;
  virtual PostfixCache& GetExpressionCache() = 0;
  // Whether level-5 lines of the walk are wanted.
  virtual bool IsDebugLogging() const = 0;
  virtual const OperatorManager* GetOperatorManager() = 0;
  // With an event, refreshes the entitlement document first. True when there is entitlement
  // data with a truthy document.
  virtual bool HasEntitlementDataLocked(const JsonValue* event) = 0;
  // The entitlement document; null while no loaded white list has an entitlement rule.
  virtual const JsonValue* GetEntitlementDocument() = 0;

 protected:
  FilterWalkData() = default;
  ~FilterWalkData() = default;
  FilterWalkData(const FilterWalkData&) = delete;
  FilterWalkData& operator=(const FilterWalkData&) = delete;
};

}  // namespace zel
