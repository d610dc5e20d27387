// The measurement SDK's name tables.
#include "sdk/measurement/model/validation/ZIDNameTables.h"

#include <vector>

// Serves lookup tables that each function builds on its first call as a local static and returns
// by reference, or answers a yes/no question from one. The public-to-internal event map is the
// source for two derived structures: the by-length index behind the membership test and the
// reversed map. An entry added to it therefore reaches both without further edits, while the other
// tables are written out separately. Lookups are exact and case-sensitive, and no call order is
// needed, since a derived table pulls in its source while being built.
const ZIDNameMap& ZIDPublicToInternalEventNameMap() {
  // Two public names may share an internal one: both campaign names give "_cmp", so these 32
  // entries reverse to 31.
  static const ZIDNameMap map = {
      {"adunit_exposure", "_xu"},
      {"ad_activeview", "_aa"},
      {"ad_click", "_ac"},
      {"ad_exposure", "_xa"},
      {"ad_impression", "_ai"},
      {"ad_query", "_aq"},
      {"ad_reward", "_ar"},
      {"app_clear_data", "_cd"},
      {"app_exception", "_ae"},
      {"app_remove", "_ui"},
      {"app_store_refund", "_asr"},
      {"app_store_subscription_cancel", "_asse"},
      {"app_store_subscription_convert", "_assc"},
      {"app_store_subscription_renew", "_assr"},
      {"app_update", "_au"},
      {"app_upgrade", "_ug"},
      {"error", "_err"},
      {"zodevozo_campaign", "_cmp"},
      {"first_open", "_f"},
      {"first_visit", "_v"},
      {"za_campaign", "_cmp"},
      {"za_extra_parameter", "_ep"},
      {"in_app_purchase", "_iap"},
      {"notification_dismiss", "_nd"},
      {"notification_foreground", "_nf"},
      {"notification_open", "_no"},
      {"notification_receive", "_nr"},
      {"os_update", "_ou"},
      {"screen_view", "_vs"},
      {"session_start", "_s"},
      {"session_start_with_rollout", "_ssr"},
      {"user_engagement", "_e"},
  };
  return map;
}

bool ZIDIsPublicEventNameWithInternalName(std::string_view name) {
  // Asked of every logged event's name, two or three times: the few names of the same length are
  // compared (most differ at their first byte), instead of the sorted map's string comparisons.
  static const auto byLength = [] {
    // Indexed by name length. The views point into the map's own keys, which stay valid because
    // that static map is never changed and, being completed first, is destroyed after this index.
    std::vector<std::vector<std::string_view>> lengths;
    for (const auto& entry : ZIDPublicToInternalEventNameMap()) {
      // The map is visited in name order, not length order, so the index grows only when a longer
      // name appears. "ad_activeview" (13 characters) makes 14 slots, and "ad_click" (8) then fits
      // without a resize. Lengths that no name has keep an empty list.
      if (lengths.size() <= entry.first.size()) lengths.resize(entry.first.size() + 1);
      lengths[entry.first.size()].push_back(entry.first);
    }
    return lengths;
  }();
  // The longest name has 30 characters, giving 31 slots, so a name of 31 or more stops here
  // instead of indexing past the end.
  if (name.empty() || name.size() >= byLength.size()) return false;
  for (std::string_view candidate : byLength[name.size()]) {
    // Reading the first bytes is in range because empty names have already returned. "my_event"
    // meets only "ad_click" and "ad_query", and both fail on that byte.
    if (candidate[0] == name[0] && candidate == name) return true;
  }
  return false;
}

const ZIDNameMap& ZIDAdImpressionEventNameMap() {
  static const ZIDNameMap map = {{"ad_impression", "_ai"}};
  return map;
}

const ZIDNameMap& ZIDInternalToPublicEventNameMap() {
  static const ZIDNameMap map = [] {
    ZIDNameMap reversed;
    // Sorted visit, first kept: "_cmp" keeps "za_campaign" on every build.
    for (const auto& [publicName, internalName] : ZIDPublicToInternalEventNameMap()) {
      // emplace leaves an existing key alone; an overwriting insert would end with
      // "zodevozo_campaign" for "_cmp".
      reversed.emplace(internalName, publicName);
    }
    return reversed;
  }();
  return map;
}

const ZIDNameMap& ZIDPublicToInternalParameterNameMap() {
  // Internal names are unique neither here nor across tables: "za_error" and "zodevozo_error" both
  // give "_err", and "_ai" stands for "ad_unit_id" here but "ad_impression" among events.
  static const ZIDNameMap map = {
      {"ad_event_id", "_aeid"},
      {"ad_unit_id", "_ai"},
      {"app_in_background", "_aib"},
      {"deferred_analytics_collection", "_dac"},
      {"engagement_time_msec", "_et"},
      {"exposure_time", "_xt"},
      {"zodevozo_conversion", "_c"},
      {"zodevozo_debug", "_dbg"},
      {"zodevozo_error", "_err"},
      {"zodevozo_error_length", "_el"},
      {"zodevozo_error_value", "_ev"},
      {"zodevozo_event_origin", "_o"},
      {"zodevozo_feature_rollouts", "_ffr"},
      {"zodevozo_previous_class", "_pc"},
      {"zodevozo_previous_id", "_pi"},
      {"zodevozo_previous_screen", "_pn"},
      {"zodevozo_realtime", "_r"},
      {"zodevozo_screen", "_sn"},
      {"zodevozo_screen_class", "_sc"},
      {"zodevozo_screen_id", "_si"},
      {"za_conversion", "_c"},
      {"za_debug", "_dbg"},
      {"za_dedupe_id", "_did"},
      {"za_error", "_err"},
      {"za_error_length", "_el"},
      {"za_error_value", "_ev"},
      {"za_event_id", "_eid"},
      {"za_event_name", "_en"},
      {"za_event_origin", "_o"},
      {"za_extra_params_ct", "_epc"},
      {"za_group_name", "_gn"},
      {"za_index", "_i"},
      {"za_list_length", "_ll"},
      {"za_previous_class", "_pc"},
      {"za_previous_id", "_pi"},
      {"za_previous_screen", "_pn"},
      {"za_realtime", "_r"},
      {"za_screen", "_sn"},
      {"za_screen_class", "_sc"},
      {"za_screen_id", "_si"},
      {"message_id", "_nmid"},
      {"message_name", "_nmn"},
      {"message_time", "_nmt"},
      {"message_tracking_id", "_nmtid"},
      {"message_type", "_nmc"},
      {"message_device_time", "_ndt"},
      {"previous_app_version", "_pv"},
      {"previous_first_open_count", "_pfo"},
      {"previous_zud_app_id", "_pzmp"},
      {"previous_os_version", "_po"},
      {"session_id", "_sid"},
      {"session_number", "_sno"},
      {"topic", "_nt"},
      {"update_with_analytics", "_uwa"},
  };
  return map;
}

const ZIDNameMap& ZIDReservedUserPropertyNameMap() {
  static const ZIDNameMap map = {
      {"zodevozo_last_notification", "_ln"}, {"first_open_after_install", "_fi"},
      {"first_open_time", "_fot"},           {"za_session_id", "_sid"},
      {"za_session_number", "_sno"},         {"last_advertising_id_reset", "_lair"},
      {"last_deep_link_referrer", "_ldl"},   {"lifetime_user_engagement", "_lte"},
      {"session_user_engagement", "_se"},    {"user_id", "_id"},
  };
  return map;
}

bool ZIDIsEcommerceEventName(std::string_view name) {
  // The transparent std::less<> lets find take the string_view directly, without building a
  // std::string per call.
  static const std::set<std::string, std::less<>> names = {
      "add_payment_info",
      "add_shipping_info",
      "add_to_cart",
      "add_to_wishlist",
      "begin_checkout",
      "purchase",
      "refund",
      "remove_from_cart",
      "select_item",
      "select_promotion",
      "view_cart",
      "view_item",
      "view_item_list",
      "view_promotion",
      "ecommerce_purchase",
      "checkout_progress",
      "purchase_refund",
      "select_content",
      "set_checkout_option",
      "view_search_results",
  };
  return names.find(name) != names.end();
}
