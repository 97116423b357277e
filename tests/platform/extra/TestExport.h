/* Marks the names a test library exports (the rest stays hidden). */
#pragma once
#define TEST_EXPORT __attribute__((visibility("default")))
