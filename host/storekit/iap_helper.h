// IAPHelper: the store helper that the engine's purchase support makes in every
// game. This host has no store: payments cannot be made, every request is
// finished as soon as it is made, and nothing is ever purchased, deferred or
// priced.
#pragma once

#include <memory>

#include "host/foundation/foundation.h"

namespace host {

class IAPHelper : public NSObject {
 public:
  bool canMakePayments() const { return false; }

  // Requests: none is pending after the call.
  void validateProductIdentifiers() { finished_ = true; }
  void validateProductIdentifiersInBackground() { finished_ = true; }
  void beginPurchase(const NSStringRef&) { finished_ = true; }
  void restorePurchases() { finished_ = true; }

  bool hasPurchased(const NSStringRef&) const { return false; }
  bool hasPurchasedConsumable(const NSStringRef&) const { return false; }
  bool isDeferred(const NSStringRef&) const { return false; }
  NSStringRef formatPrice(const NSStringRef&) const { return nullptr; }

  // Whether the last request has finished: always, since none waits.
  bool finished() const { return finished_; }

  const std::shared_ptr<NSArray>& productIdentifiers() const { return product_identifiers_; }
  void setProductIdentifiers(std::shared_ptr<NSArray> identifiers) { product_identifiers_ = std::move(identifiers); }
  const NSStringRef& dialogTitle() const { return dialog_title_; }
  void setDialogTitle(NSStringRef title) { dialog_title_ = std::move(title); }

 private:
  bool finished_ = true;
  std::shared_ptr<NSArray> product_identifiers_;
  NSStringRef dialog_title_;
};

}  // namespace host
