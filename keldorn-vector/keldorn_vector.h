// The public face of keldorn-vector for callers outside the SQL engine (the memory
// engine's sealed ANN stage): build an index from rows and search it (ann_index.h),
// decode a sealed segment body and check it (segment_body_reader.h), fill its vectors
// by row id and rehydrate it (segment_rehydrate.h), and compare its stored
// configuration fingerprint (config_fingerprint.h). Every operation is a value-returning
// function without shared state; an index may be searched from several threads at once.
#pragma once

#include "keldorn-vector/ann_index.h"
#include "keldorn-vector/config_fingerprint.h"
#include "keldorn-vector/segment_body_reader.h"
#include "keldorn-vector/segment_error.h"
#include "keldorn-vector/segment_rehydrate.h"
