/*
 * Registers IAPHelper with the runtime under that name, so that code looking the class up by name
 * gets this headless helper. Each selector is bound to the member with the same meaning, and the
 * three properties are declared so that property lookups resolve to those accessors.
 */
#include "host/storekit/iap_helper.h"

namespace host {

namespace {

// The flag is never read; the initialiser runs once during static initialisation only to build and
// commit the class. The finished property is declared read-only, matching that it has a getter
// here and no setter.
const bool registered =
    ClassBuilder::make<IAPHelper>("IAPHelper")
        .method("canMakePayments", "B16@0:8", &IAPHelper::canMakePayments)
        .method("validateProductIdentifiers", "v16@0:8", &IAPHelper::validateProductIdentifiers)
        .method("validateProductIdentifiersInBackground", "v16@0:8", &IAPHelper::validateProductIdentifiersInBackground)
        .method("beginPurchase:", "v24@0:8@16", &IAPHelper::beginPurchase)
        .method("restorePurchases", "v16@0:8", &IAPHelper::restorePurchases)
        .method("hasPurchased:", "B24@0:8@16", &IAPHelper::hasPurchased)
        .method("hasPurchasedConsumable:", "B24@0:8@16", &IAPHelper::hasPurchasedConsumable)
        .method("isDeferred:", "B24@0:8@16", &IAPHelper::isDeferred)
        .method("formatPrice:", "@24@0:8@16", &IAPHelper::formatPrice)
        .method("finished", "B16@0:8", &IAPHelper::finished)
        .method("productIdentifiers", "@16@0:8", &IAPHelper::productIdentifiers)
        .method("setProductIdentifiers:", "v24@0:8@16", &IAPHelper::setProductIdentifiers)
        .method("dialogTitle", "@16@0:8", &IAPHelper::dialogTitle)
        .method("setDialogTitle:", "v24@0:8@16", &IAPHelper::setDialogTitle)
        .property("finished", "TB,R,N")
        .property("productIdentifiers", "T@\"NSArray\",&,N")
        .property("dialogTitle", "T@\"NSString\",&,N")
        .commit();

}  // namespace

}  // namespace host
