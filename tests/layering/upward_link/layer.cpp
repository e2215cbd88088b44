// Defines one zero integer, giving this source a symbol to link.
int bv_layering_fixture = 0;
