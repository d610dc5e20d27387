# The layers of the areas, from the bottom up. An area links only areas of lower layers: the
# configuration stops on an upward or same-layer edge in an area's DEPS or PRIVATE_DEPS, so that
# neither a reach upwards nor a cycle comes in through a link list. The platform stand-ins know
# nothing of the SDK or the application, the SDK nothing of the application. Moving an area to
# another layer is a change of the design, made here.

# The platform stand-ins.
corv_layer(0 "platform vocabulary" platform_foundation platform_coregraphics)
# SQLite's layer speaks the foundation's vocabulary (the bytes of a new file's image are its Data).
corv_layer(1 "databases" platform_sqlite)
corv_layer(2 "platform services" platform_kernel platform_runtime platform_security platform_telephony
           platform_metrickit platform_coredata)
corv_layer(3 "queues" platform_dispatch)
corv_layer(4 "platform frameworks" platform_location platform_network platform_storekit platform_avfoundation
           platform_imageio)
corv_layer(5 "user interface" platform_uikit)
corv_layer(6 "frameworks over the user interface" platform_mapkit platform_photos)

# The SDK components.
corv_layer(10 "SDK foundation" sdk_foundation)
corv_layer(11 "SDK core" sdk_core)
corv_layer(12 "transport and wire messages" sdk_transport sdk_measurement_messages)
corv_layer(13 "crash reporting and the measurement model" sdk_crash sdk_measurement_model)
corv_layer(14 "event-editing scripts" sdk_measurement_script)
corv_layer(15 "measurement engine" sdk_measurement_engine)
corv_layer(16 "measurement reporters" sdk_measurement_reporters)
corv_layer(17 "measurement assembly" sdk_measurement_assembly)

# The application.
corv_layer(20 "shared views" app_ui)
corv_layer(21 "metadata engine" app_metadata)
corv_layer(22 "browser" app_browser)
corv_layer(23 "load list" app_load)

# Test binaries, test helpers, benchmark programs and the executable stand above every layer: they
# link what they exercise.
