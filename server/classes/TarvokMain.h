#pragma once

// Tarvok.Main is one class whose methods live in four files: the start-up lists and
// the tables (TarvokMain.cpp), the article actions (TarvokArtikel.cpp), what the client
// shows beside its capture lines (TarvokArtikelInfo.cpp) and the orders
// (TarvokAuftrag.cpp).

class Namespace;
class ServerClass;

void addArticleActions(ServerClass &tarvok);
void addArticleInfo(ServerClass &tarvok);
void addOrderMethods(ServerClass &tarvok);

void createOrderTables(Namespace &ns);
void createOrderDemo(Namespace &ns);
