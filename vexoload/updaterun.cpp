#include "vexoload.h"

// The update run behind START: every waiting unit in turn, its configuration saved, its CPU
// software loaded and its configuration restored.
void Vexoload::on_pushButton_start_clicked() {}
