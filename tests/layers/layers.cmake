# A tree of two folders for the include check's own test: upper builds on lower, and
# lower includes upper.
set(PAGORA_LAYERS lower upper)
set(PAGORA_LAYER_lower_DIR lower)
set(PAGORA_LAYER_lower_DEPS )
set(PAGORA_LAYER_upper_DIR upper)
set(PAGORA_LAYER_upper_DEPS lower)
