#include <cstdio>
int main() { std::puts("vantor: nothing here yet"); return 0; }
