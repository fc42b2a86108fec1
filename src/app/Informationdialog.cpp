/*
 * Puts one centred static text in a modeless form. ShowText shows the form only when it is not
 * showing yet, replaces the text and forces a repaint. CloseBox closes the form only when it is
 * showing, so either call can be repeated.
 */
#include "app/Informationdialog.h"

namespace app {

TInformationDLG::TInformationDLG(ui::Application& application)
    : ui::Form(application, "TInformationDLG", "Information"),
      InformationST(Add(ui::ControlKind::StaticText, "InformationST", "",
                        {.row = 0, .width = 280, .height = 40})) {
  InformationST.SetAlignment(ui::Alignment::Center);
}

void TInformationDLG::ShowText(std::string_view text) {
  if (!Showing()) app().ShowModeless(*this);
  InformationST.SetText(text);
  app().Repaint(*this);
}

void TInformationDLG::CloseBox() {
  if (Showing()) Close();
}

}  // namespace app
