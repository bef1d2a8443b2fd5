/*
 * Empty bodies, with which isRequested() stays false and endRequested() is not emitted.
 */
#include "EndSignals.h"

EndSignals::EndSignals(QObject *parent) : QObject(parent) {}

EndSignals::~EndSignals() = default;

void EndSignals::readRequest() {}
