/*
 * Hands the whole program to kvo::run; main then returns 0.
 */
#include "shell/run.hpp"

int main() { kvo::run(); }
