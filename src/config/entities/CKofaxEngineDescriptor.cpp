/*
 * Hands copying over to the IndexEngineSettings constructor, as this class adds no fields.
 */
#include "config/entities/CKofaxEngineDescriptor.h"

CKofaxEngineDescriptor::CKofaxEngineDescriptor() = default;

CKofaxEngineDescriptor::CKofaxEngineDescriptor(const CKofaxEngineDescriptor* source)
    : IndexEngineSettings(source) {}

CKofaxEngineDescriptor::~CKofaxEngineDescriptor() = default;
