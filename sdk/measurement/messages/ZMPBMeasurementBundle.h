// The "MeasurementBundle" message class: one upload unit: device, app and consent description plus events.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

// Adds only slot names to the shared template. Each value is an index into the record's slots and
// the descriptor's flags and fields, so the order here must match
// kZMPBMeasurementBundleDescriptor; a shifted entry would make an accessor read another field's
// value, perhaps as the wrong type.
class ZMPBMeasurementBundle final : public ZMPBMessage<ZMPBMeasurementBundle, kZMPBMeasurementBundleDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    protocol_version = 0,
    events = 1,
    user_attributes = 2,
    upload_timestamp_millis = 3,
    start_timestamp_millis = 4,
    end_timestamp_millis = 5,
    previous_bundle_start_timestamp_millis = 6,
    previous_bundle_end_timestamp_millis = 7,
    platform = 8,
    os_version = 9,
    device_model = 10,
    user_default_language = 11,
    time_zone_offset_minutes = 12,
    app_store = 13,
    app_id = 14,
    field_15 = 15,
    app_version = 16,
    sdk_version = 17,
    upload_sdk_version = 18,
    resettable_device_id = 19,
    vendor_device_id = 20,
    limited_ad_tracking = 21,
    app_instance_id = 22,
    // The number in such a name is not the slot index: field_22 is slot 23, while field_28 is slot
    // 27.
    field_22 = 23,
    bundle_index = 24,
    monitoring_samples = 25,
    zud_app_id = 26,
    field_28 = 27,
    audience_evaluation_results = 28,
    zodevozo_installation_id = 29,
    app_version_major = 30,
    app_version_minor = 31,
    app_version_release = 32,
    field_34 = 33,
    config_version = 34,
    retry_count = 35,
    rerer_app_id = 36,
    experiment_ids = 37,
    bundle_checksum = 38,
    field_50 = 39,
    consent_signals = 40,
    att_status = 41,
    field_55 = 42,
    session_stitching_token = 43,
    redacted_fields = 44,
    ephemeral_app_instance_id = 45,
    field_67 = 46,
    consent_diagnostics = 47,
    dma_region = 48,
    core_platform_services = 49,
    field_75 = 50,
    field_77 = 51,
    // Slots run from 0 to 52 without gaps, so the descriptor needs 53 entries; the encoder's table
    // keeps a slot in a uint8_t, which caps the index at 255.
    ad_campaign_info = 52,
  };
};
