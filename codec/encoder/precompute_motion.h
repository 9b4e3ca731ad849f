// The frame motion of a picture analysed right before its slices are coded:
// it centres and narrows the macroblock searches of the normal mode decision
// and feeds its pruning rules.
#pragma once

struct EncoderCore;
class BufMgtRefLists;

// Analyses the current picture against the first picture of each reference
// list into its own motion record; with the fast inter decision
// (interDecision 1) runs the frame-level 16x16 search over the lists
// instead. Nothing for IDR and intra pictures, with the faster path or when
// every macroblock is coded intra.
void CompPrecomputeMotion(EncoderCore *core, BufMgtRefLists *lists);
