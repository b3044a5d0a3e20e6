// The write target reads the same input as fuzz_open_table (DBF bytes, the
// marker, MDX bytes), so it starts from the same seed tables.
#include "seeds_fuzz_open_table.cpp"
